// The server's launch parameters for the signed-in account "Hero" (qz/CheckUser/), ports as a number and
// as a text.
export const launchParameters = {
  msg: 'success',
  Login: 'Hero',
  Token: 'tok-1',
  loginIp: '10.0.0.1',
  loginPort: 2106,
  serverIp: '10.0.0.2',
  serverPort: '7777',
}
