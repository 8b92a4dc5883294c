// The release notes as list items: one item per line; a "*" or "-" at the very start of a line goes,
// together with the white space after it. The items are plain text. Empty notes give no items.
export function releaseNoteItems(notes) {
  if (!notes) return []
  return notes.split('\n').map((line) => line.replace(/^[*-]\s*/, ''))
}
