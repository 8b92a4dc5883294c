// The game's argument text: seven "key:value" pieces separated by one blank. The back end splits the
// text at blanks, so an address or port of the server's answer that is missing or holds white space
// would hand the game a wrong or an extra argument: such an answer is refused.
const addressMembers = ['loginIp', 'loginPort', 'serverIp', 'serverPort']

function addressValue(answer, member) {
  const value = answer[member]
  const text = typeof value === 'string' || typeof value === 'number' ? String(value) : ''
  if (text === '' || /\s/.test(text)) {
    throw new Error(`the server's launch parameter ${member} is missing or holds a blank`)
  }
  return text
}

export function launchArguments(answer, gameLanguage) {
  const [ls, lsPort, gs, gsPort] = addressMembers.map((member) => addressValue(answer, member))
  return [
    `login:${answer.Login}`,
    `token:${answer.Token}`,
    `language:${gameLanguage}`,
    `ls:${ls}`,
    `ls_port:${lsPort}`,
    `gs:${gs}`,
    `gs_port:${gsPort}`,
  ].join(' ')
}
