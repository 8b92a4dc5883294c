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
})
