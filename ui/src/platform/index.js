export { invoke } from './invoke.js'
export { listen, unlisten } from './events.js'
