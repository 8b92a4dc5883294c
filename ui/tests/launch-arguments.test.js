import { describe, expect, it } from 'vitest'
import { launchArguments } from '../src/launch-arguments.js'
import { launchParameters as answer } from './support/server-answers.js'

describe('launchArguments', () => {
  it('gives the seven pieces in order, one blank apart', () => {
    expect(launchArguments(answer, 'ru')).toBe(
      'login:Hero token:tok-1 language:ru ls:10.0.0.1 ls_port:2106 gs:10.0.0.2 gs_port:7777',
    )
  })

  // The back end splits the text at every run of white space: any of these would become a wrong or an
  // extra argument of the game.
  it.each([
    ['Login', 'Hero -windowed'],
    ['Login', 'Hero\t'],
    ['Login', ''],
    ['Login', undefined],
    ['Token', 'tok 1'],
    ['Token', '\ntok-1'],
    ['Token', null],
    ['loginIp', '10.0.0.1 -x'],
    ['serverPort', undefined],
  ])('refuses an answer whose %s is %j', (member, value) => {
    expect(() => launchArguments({ ...answer, [member]: value }, 'en')).toThrow(
      new Error(`the server's launch parameter ${member} is missing or holds a blank`),
    )
  })

  // Exactly the code points the back end splits at (Unicode's White_Space): every other one, U+FEFF and
  // U+200B among them, stays inside its argument. Checked over every code point, 256 at a time where a
  // block holds no White_Space and one at a time where it does.
  it('refuses a value holding a White_Space code point and no other', () => {
    const refused = (text) => {
      try {
        launchArguments({ ...answer, Token: `tok${text}1` }, 'en')
        return false
      } catch {
        return true
      }
    }
    const isWhiteSpace = (char) => /\p{White_Space}/u.test(char)
    const mismatches = []
    for (let block = 0; block <= 0x10ffff; block += 0x100) {
      const chars = []
      for (let cp = block; cp < block + 0x100; cp += 1) {
        if (cp < 0xd800 || cp > 0xdfff) chars.push(String.fromCodePoint(cp))
      }
      const checks = chars.some(isWhiteSpace) ? chars : [chars.join('')]
      for (const text of checks) {
        if (refused(text) !== [...text].some(isWhiteSpace)) mismatches.push(text.codePointAt(0).toString(16))
      }
    }
    expect(mismatches).toEqual([])
    expect(refused('\u0085')).toBe(true)
    expect(refused('\ufeff')).toBe(false)
  })
})
