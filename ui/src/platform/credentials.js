import { invoke } from './invoke.js'

// The user's protected password storage, one item per account. Every call rejects with a plain text
// when no such storage can be reached.

export function setPassword(account, password) {
  return invoke('credentials|set', { account, password })
}

// The password held for the account, or null when there is none.
export function getPassword(account) {
  return invoke('credentials|get', { account })
}

export function deletePassword(account) {
  return invoke('credentials|delete', { account })
}
