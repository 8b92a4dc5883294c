import { describe, expect, it } from 'vitest'
import { releaseNoteItems } from '../src/release-notes.js'

describe('releaseNoteItems', () => {
  it.each([
    ['no notes', '', []],
    ['absent notes', undefined, []],
    ['an asterisk and a blank, a hyphen and two blanks, a letter', '* Fixed A\n-  Added B\nChanged C', ['Fixed A', 'Added B', 'Changed C']],
    ['blanks before the hyphen keep it', '  - indented', ['  - indented']],
    ['a marker that does not stand first stays', 'see * and - here', ['see * and - here']],
    ['only one marker goes', '** bold-ish\n--flag', ['* bold-ish', '-flag']],
    ['a marker with no blank after it', '*tight', ['tight']],
    ['all white space after the marker, tabs included', '-\t \tspaced', ['spaced']],
    ['a marker alone gives an empty item', 'one\n-\ntwo', ['one', '', 'two']],
    ['an empty line gives an empty item', 'one\n\ntwo', ['one', '', 'two']],
    ['a final line feed gives a last empty item', 'one\n', ['one', '']],
    ['mark-up is kept as typed', '<b>bold</b>\n* <script>x()</script>', ['<b>bold</b>', '<script>x()</script>']],
  ])('%s', (_name, notes, items) => {
    expect(releaseNoteItems(notes)).toEqual(items)
  })
})
