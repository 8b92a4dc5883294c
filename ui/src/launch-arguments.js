// The game's argument text: seven "key:value" pieces separated by one blank. The back end splits the
// text at blanks, so a member of the server's answer that is missing or holds white space would hand the
// game a wrong or an extra argument: such an answer is refused.
const members = ['Login', 'Token', 'loginIp', 'loginPort', 'serverIp', 'serverPort']

// Unicode's White_Space, the very set at which the back end splits the text (is_white_space in
// src/launcher/commands/split_arguments.cpp): the two lists name the same code points. JavaScript's \s is
// another set (it lacks U+0085 and holds U+FEFF).
const whiteSpace = /[\t-\r \u0085\u00A0\u1680\u2000-\u200A\u2028\u2029\u202F\u205F\u3000]/

function answerValue(answer, member) {
  const value = answer[member]
  const text = typeof value === 'string' || typeof value === 'number' ? String(value) : ''
  if (text === '' || whiteSpace.test(text)) {
    throw new Error(`the server's launch parameter ${member} is missing or holds a blank`)
  }
  return text
}

export function launchArguments(answer, gameLanguage) {
  const [login, token, ls, lsPort, gs, gsPort] = members.map((member) => answerValue(answer, member))
  return [
    `login:${login}`,
    `token:${token}`,
    `language:${gameLanguage}`,
    `ls:${ls}`,
    `ls_port:${lsPort}`,
    `gs:${gs}`,
    `gs_port:${gsPort}`,
  ].join(' ')
}
