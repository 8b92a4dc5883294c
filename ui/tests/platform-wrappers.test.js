import { afterEach, describe, expect, it, vi } from 'vitest'
import { pickFolder } from '../src/platform/dialog.js'
import { listen } from '../src/platform/events.js'
import { invoke } from '../src/platform/invoke.js'
import { homeDir, separator } from '../src/platform/path.js'
import { open } from '../src/platform/shell.js'
import { close, isMaximized, minimize, onResized, toggleMaximize } from '../src/platform/window.js'

vi.mock('../src/platform/invoke.js', () => ({ invoke: vi.fn(() => Promise.resolve(null)) }))
vi.mock('../src/platform/events.js', () => ({ listen: vi.fn(() => Promise.resolve(() => Promise.resolve())) }))

afterEach(() => {
  vi.clearAllMocks()
  delete window.__LAUNCHER_OS__
})

describe('wire calls of the window, shell, dialog and path wrappers', () => {
  it.each([
    ['minimize', () => minimize(), 'window|minimize', { label: 'main' }],
    ['toggleMaximize', () => toggleMaximize(), 'window|toggle_maximize', { label: 'main' }],
    ['close', () => close(), 'window|close', { label: 'main' }],
    ['isMaximized', () => isMaximized(), 'window|is_maximized', { label: 'main' }],
    ['open', () => open('https://site.test/'), 'shell|open', { path: 'https://site.test/' }],
    [
      'pickFolder',
      () => pickFolder({ title: 'Pick', defaultPath: '/home/p' }),
      'dialog|open',
      { options: { title: 'Pick', defaultPath: '/home/p', directory: true, multiple: false } },
    ],
    [
      'pickFolder without a start',
      () => pickFolder({ title: 'Pick' }),
      'dialog|open',
      { options: { title: 'Pick', defaultPath: null, directory: true, multiple: false } },
    ],
    ['homeDir', () => homeDir(), 'path|resolve_directory', { directory: 'home' }],
  ])('%s sends %s', async (_name, call, cmd, args) => {
    invoke.mockResolvedValueOnce('answer')
    await expect(call()).resolves.toBe('answer')
    expect(invoke.mock.calls).toEqual([[cmd, args]])
  })

  it('passes a rejection through unchanged', async () => {
    invoke.mockImplementationOnce(() => Promise.reject('permission denied'))
    await expect(minimize()).rejects.toBe('permission denied')
  })
})

describe('onResized', () => {
  it('listens to window_resized, hands the payload to the handler and stops with the unlisten it was given', async () => {
    const unlisten = vi.fn(() => Promise.resolve())
    listen.mockResolvedValueOnce(unlisten)
    const handler = vi.fn()
    const stop = await onResized(handler)
    expect(listen).toHaveBeenCalledWith('window_resized', expect.any(Function))
    listen.mock.calls[0][1]({ event: 'window_resized', payload: { width: 1390, height: 816, maximized: false } })
    expect(handler).toHaveBeenCalledWith({ width: 1390, height: 816, maximized: false })
    expect(unlisten).not.toHaveBeenCalled()
    await stop()
    expect(unlisten).toHaveBeenCalledTimes(1)
  })
})

describe('separator', () => {
  it.each([
    ['the native separator', { pathSep: '\\' }, '\\'],
    ['"/" when the native side announced none', undefined, '/'],
  ])('gives %s', (_name, announced, expected) => {
    if (announced) window.__LAUNCHER_OS__ = announced
    expect(separator()).toBe(expected)
  })
})
