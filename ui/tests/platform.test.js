import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { invoke, listen, unlisten } from '../src/platform/index.js'

// A stand-in for WebKitGTK's script message handler with a reply: records every message and answers
// through the given function.
function installFakeWebkit(answer) {
  const messages = []
  window.webkit = {
    messageHandlers: {
      ipc: {
        postMessage(text) {
          const message = JSON.parse(text)
          messages.push(message)
          return answer(message)
        },
      },
    },
  }
  return messages
}

afterEach(() => {
  delete window.webkit
})

describe('invoke', () => {
  it('posts one JSON text with cmd and args and resolves with the parsed reply', async () => {
    const messages = installFakeWebkit(() => Promise.resolve('{"ok":true,"list":[1,2]}'))
    await expect(invoke('launch_game', { gameDir: '/g', args: 'x' })).resolves.toEqual({ ok: true, list: [1, 2] })
    expect(messages).toEqual([{ cmd: 'launch_game', args: { gameDir: '/g', args: 'x' } }])
  })

  it('sends empty args when none are given', async () => {
    const messages = installFakeWebkit(() => Promise.resolve('"ru-RU"'))
    await expect(invoke('os|locale')).resolves.toBe('ru-RU')
    expect(messages).toEqual([{ cmd: 'os|locale', args: {} }])
  })

  it.each([
    ['null', null],
    ['false', false],
    ['0', 0],
    ['""', ''],
  ])('resolves with the falsy JSON value %s', async (reply, value) => {
    installFakeWebkit(() => Promise.resolve(reply))
    await expect(invoke('is_file_exist', { path: '/x' })).resolves.toBe(value)
  })

  it.each([
    ['an Error', () => Promise.reject(new Error('Директория игры не найдена')), 'Директория игры не найдена'],
    ['a plain text', () => Promise.reject('command launch not found'), 'command launch not found'],
    ['a synchronous throw', () => { throw new Error('handler gone') }, 'handler gone'],
  ])('rejects with the rejection text unchanged for %s', async (_name, answer, text) => {
    installFakeWebkit(answer)
    const rejection = await invoke('launch_game').catch((error) => error)
    expect(rejection).toBe(text)
  })

  it('rejects with the parser message when the reply is no JSON', async () => {
    installFakeWebkit(() => Promise.resolve('not json'))
    const rejection = await invoke('store|get').catch((error) => error)
    expect(typeof rejection).toBe('string')
    expect(rejection.length).toBeGreaterThan(0)
  })

  it('rejects with "bridge unavailable" without window.webkit', async () => {
    const rejection = await invoke('launch_game').catch((error) => error)
    expect(rejection).toBe('bridge unavailable')
  })
})

describe('events', () => {
  let messages
  beforeEach(() => {
    messages = installFakeWebkit(() => Promise.resolve('null'))
  })

  const emit = (event, payload) => window.__LAUNCHER_EVENTS__.emit(event, payload)

  it('registers each handler under a fresh id and delivers {event, payload} to the handlers of that event', async () => {
    const status = vi.fn()
    const status2 = vi.fn()
    const progress = vi.fn()
    await listen('update_status', status)
    await listen('update_status', status2)
    await listen('download_progress', progress)

    const ids = messages.map((m) => m.args.handler)
    expect(messages.map((m) => [m.cmd, m.args.event])).toEqual([
      ['event|listen', 'update_status'],
      ['event|listen', 'update_status'],
      ['event|listen', 'download_progress'],
    ])
    expect(ids.every(Number.isInteger)).toBe(true)
    expect(new Set(ids).size).toBe(3)

    emit('update_status', 'Проверка файлов...')
    expect(status).toHaveBeenCalledWith({ event: 'update_status', payload: 'Проверка файлов...' })
    expect(status2).toHaveBeenCalledWith({ event: 'update_status', payload: 'Проверка файлов...' })
    expect(progress).not.toHaveBeenCalled()

    emit('download_progress', { percentage: 50, speed: 1.5 })
    expect(progress).toHaveBeenCalledWith({ event: 'download_progress', payload: { percentage: 50, speed: 1.5 } })
    expect(status).toHaveBeenCalledTimes(1)
  })

  it('stops delivery and tells the native side with the same id on unlisten', async () => {
    const handler = vi.fn()
    const stop = await listen('update_complete', handler)
    const id = messages[0].args.handler
    await stop()
    expect(messages[1]).toEqual({ cmd: 'event|unlisten', args: { event: 'update_complete', handler: id } })
    emit('update_complete', null)
    expect(handler).not.toHaveBeenCalled()
  })

  it('unlisten by event and id removes only that handler', async () => {
    const first = vi.fn()
    const second = vi.fn()
    await listen('unzip_progress', first)
    await listen('unzip_progress', second)
    await unlisten('unzip_progress', messages[0].args.handler)
    emit('unzip_progress', { percentage: 10 })
    expect(first).not.toHaveBeenCalled()
    expect(second).toHaveBeenCalledTimes(1)
  })

  it('keeps delivering to the other handlers when one throws', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const after = vi.fn()
    await listen('hashing_progress', () => {
      throw new Error('broken handler')
    })
    await listen('hashing_progress', after)
    emit('hashing_progress', { percentage: 100 })
    expect(after).toHaveBeenCalledTimes(1)
    expect(error).toHaveBeenCalled()
    error.mockRestore()
  })

  it('rejects and delivers nothing when the native registration fails', async () => {
    installFakeWebkit(() => Promise.reject(new Error('event.listen not allowed')))
    const handler = vi.fn()
    await expect(listen('update_status', handler)).rejects.toBe('event.listen not allowed')
    emit('update_status', 'text')
    expect(handler).not.toHaveBeenCalled()
  })
})
