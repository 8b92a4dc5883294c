import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import TitleBar from '../src/components/TitleBar.vue'
import * as appWindow from '../src/platform/window.js'
import * as shell from '../src/platform/shell.js'
import { pageOptions } from './support/page.js'

vi.mock('../src/config.js', () => ({
  avatarImageUrl: 'https://avatars.test/',
  cabinetUrl: 'https://site.test/cabinet',
}))

// The window plugin as the bar sees it: answers of is_maximized come from `maximizedAnswers` (one per
// read, the last one repeated); resize subscriptions are kept in `subscriptions` until they are ended.
const subscriptions = new Set()
let confirmSubscription = (confirm) => confirm()
let maximizedAnswers = [false]

vi.mock('../src/platform/window.js', () => ({
  minimize: vi.fn(() => Promise.resolve(null)),
  toggleMaximize: vi.fn(() => Promise.resolve(null)),
  close: vi.fn(() => Promise.resolve(null)),
  isMaximized: vi.fn(),
  onResized: vi.fn(),
}))
vi.mock('../src/platform/shell.js', () => ({ open: vi.fn(() => Promise.resolve(null)) }))

beforeEach(() => {
  subscriptions.clear()
  confirmSubscription = (confirm) => confirm()
  maximizedAnswers = [false]
  appWindow.isMaximized.mockImplementation(() => {
    const answer = maximizedAnswers.length > 1 ? maximizedAnswers.shift() : maximizedAnswers[0]
    return answer instanceof Error ? Promise.reject(answer.message) : Promise.resolve(answer)
  })
  appWindow.onResized.mockImplementation(
    (handler) =>
      new Promise((resolve) => {
        const entry = { handler }
        const stop = vi.fn(() => {
          subscriptions.delete(entry)
          return Promise.resolve()
        })
        confirmSubscription(() => {
          subscriptions.add(entry)
          resolve(stop)
        })
      }),
  )
})

afterEach(() => {
  document.body.innerHTML = ''
  vi.clearAllMocks()
})

const account = { login: 'alice', token: 't', cash: 5 }

async function mountBar(props = {}) {
  const wrapper = mount(TitleBar, pageOptions(undefined, { props }))
  await flushPromises()
  return wrapper
}

function resize() {
  for (const { handler } of subscriptions) handler({ width: 1400, height: 820, maximized: true })
}

function press(element) {
  element.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }))
}

describe('TitleBar layout', () => {
  it('without an account holds the title and the three window controls only', async () => {
    const wrapper = await mountBar()
    expect(wrapper.find('.app-title').text()).toBe('Ombrevast Quorvel')
    expect(wrapper.find('.profile-dropdown').exists()).toBe(false)
    expect(wrapper.findAll('.titlebar-right > *').map((e) => e.classes()[0])).toEqual(['window-controls'])
    expect(wrapper.findAll('.control-btn')).toHaveLength(3)
    expect(wrapper.find('.control-btn:last-child').classes()).toContain('close-btn')
  })

  it('marks the bar and its left part as drag region, but not the title text or the controls', async () => {
    const wrapper = await mountBar({ userData: account })
    const marked = [...document.querySelectorAll('[data-drag-region]')].map((e) => e.className)
    expect(marked).toEqual(['titlebar', 'titlebar-left'])
  })

  it('shows the account name and an avatar with the alternative text', async () => {
    const wrapper = await mountBar({ userData: account })
    expect(wrapper.find('.profile-trigger').text()).toBe('alice')
    expect(wrapper.find('img.user-avatar').attributes('alt')).toBe('Avatar')
  })
})

describe('TitleBar avatar address', () => {
  it('puts the keys in order after "api/"', async () => {
    const wrapper = await mountBar({ userData: account })
    expect(wrapper.find('.user-avatar').attributes('src')).toBe(
      'https://avatars.test/api/?name=A&background=1e1e2e&color=d9e0ee&size=32',
    )
  })

  it.each([
    ['bob', 'B'],
    ['Zed', 'Z'],
    ['ёжик', encodeURIComponent('Ё')],
    ['&amp', '%26'],
    ['', 'P'],
    [undefined, 'P'],
    [null, 'P'],
  ])('login %j gives the name %s', async (login, name) => {
    const wrapper = await mountBar({ userData: { login, token: 't', cash: 0 } })
    const query = new URL(wrapper.find('.user-avatar').attributes('src')).search
    expect(query.split('&')[0]).toBe(`?name=${name}`)
  })
})

describe('TitleBar profile menu', () => {
  async function openMenu(props = {}) {
    const wrapper = await mountBar({ userData: account, ...props })
    await wrapper.find('.profile-trigger').trigger('click')
    return wrapper
  }

  const entries = (wrapper) => wrapper.findAll('.dropdown-item')

  it('opens and closes with clicks on the trigger, turning the chevron', async () => {
    const wrapper = await mountBar({ userData: account })
    expect(wrapper.find('.dropdown-menu').exists()).toBe(false)
    await wrapper.find('.profile-trigger').trigger('click')
    expect(wrapper.find('.dropdown-menu').exists()).toBe(true)
    expect(wrapper.find('.dropdown-arrow').classes()).toContain('arrow-up')
    await wrapper.find('.profile-trigger').trigger('click')
    expect(wrapper.find('.dropdown-menu').exists()).toBe(false)
    expect(wrapper.find('.dropdown-arrow').classes()).not.toContain('arrow-up')
  })

  it('lists profile, settings, a divider and logout, each entry with its icon', async () => {
    const wrapper = await openMenu()
    const items = [...wrapper.find('.dropdown-menu').element.children]
    expect(items.map((e) => e.className)).toEqual([
      'dropdown-item',
      'dropdown-item',
      'dropdown-divider',
      'dropdown-item dropdown-item-logout',
    ])
    expect(entries(wrapper).map((e) => e.text())).toEqual(['Profile', 'Settings', 'Logout'])
    expect(entries(wrapper).map((e) => e.find('svg').attributes('data-icon'))).toEqual([
      'user',
      'cog',
      'sign-out-alt',
    ])
  })

  it('profile opens the personal cabinet and closes the menu; a failed opening shows nothing', async () => {
    shell.open.mockImplementationOnce(() => Promise.reject('refused'))
    const wrapper = await openMenu()
    await entries(wrapper)[0].trigger('click')
    await flushPromises()
    expect(shell.open).toHaveBeenCalledWith('https://site.test/cabinet')
    expect(wrapper.find('.dropdown-menu').exists()).toBe(false)
  })

  it('settings emits open-settings and closes the menu', async () => {
    const wrapper = await openMenu()
    await entries(wrapper)[1].trigger('click')
    expect(wrapper.emitted('open-settings')).toEqual([[]])
    expect(wrapper.find('.dropdown-menu').exists()).toBe(false)
  })

  it('logout emits logout and leaves the menu open', async () => {
    const wrapper = await openMenu()
    await entries(wrapper)[2].trigger('click')
    expect(wrapper.emitted('logout')).toEqual([[]])
    expect(wrapper.find('.dropdown-menu').exists()).toBe(true)
  })

  it('while busy, logout is dimmed and does nothing; profile and settings still work', async () => {
    const wrapper = await openMenu({ isBusy: true })
    const logout = entries(wrapper)[2]
    expect(logout.classes()).toContain('disabled')
    await logout.trigger('click')
    expect(wrapper.emitted('logout')).toBeUndefined()
    await entries(wrapper)[1].trigger('click')
    expect(wrapper.emitted('open-settings')).toEqual([[]])
    await wrapper.find('.profile-trigger').trigger('click')
    await entries(wrapper)[0].trigger('click')
    expect(shell.open).toHaveBeenCalledTimes(1)
  })

  it('logout is enabled again once the busy time ends', async () => {
    const wrapper = await openMenu({ isBusy: true })
    await wrapper.setProps({ isBusy: false })
    expect(entries(wrapper)[2].classes()).not.toContain('disabled')
    await entries(wrapper)[2].trigger('click')
    expect(wrapper.emitted('logout')).toEqual([[]])
  })

  it.each([
    ['the document body', () => document.body, false],
    ['a window control', (w) => w.find('.control-btn').element, false],
    ['the title text', (w) => w.find('.app-title').element, false],
    ['the trigger', (w) => w.find('.user-avatar').element, true],
    ['a menu entry', (w) => w.find('.dropdown-divider').element, true],
  ])('a press on %s: the menu stays open = %s', async (_name, target, staysOpen) => {
    const wrapper = await openMenu()
    press(target(wrapper))
    await flushPromises()
    expect(wrapper.find('.dropdown-menu').exists()).toBe(staysOpen)
  })

  it('a press with another mouse button outside closes it too', async () => {
    const wrapper = await openMenu()
    document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 2 }))
    await flushPromises()
    expect(wrapper.find('.dropdown-menu').exists()).toBe(false)
  })

  it('a press on a window control closes the menu and the control still acts', async () => {
    const wrapper = await openMenu()
    const minimize = wrapper.find('.control-btn')
    press(minimize.element)
    await minimize.trigger('click')
    expect(wrapper.find('.dropdown-menu').exists()).toBe(false)
    expect(appWindow.minimize).toHaveBeenCalledTimes(1)
  })

  it('a press on the free area of the bar, taken by the native drag handler, leaves the menu open', async () => {
    // The native side's document-start script takes presses on drag-region elements in the capture phase.
    const dragHandler = (event) => {
      if (event.target.hasAttribute?.('data-drag-region')) {
        event.preventDefault()
        event.stopPropagation()
      }
    }
    window.addEventListener('mousedown', dragHandler, true)
    try {
      const wrapper = await openMenu()
      press(wrapper.find('.titlebar').element)
      press(wrapper.find('.titlebar-left').element)
      await flushPromises()
      expect(wrapper.find('.dropdown-menu').exists()).toBe(true)
    } finally {
      window.removeEventListener('mousedown', dragHandler, true)
    }
  })

  it('each showing of the bar starts with the menu closed', async () => {
    const first = await openMenu()
    first.unmount()
    const second = await mountBar({ userData: account })
    expect(second.find('.dropdown-menu').exists()).toBe(false)
  })
})

describe('TitleBar window controls', () => {
  it.each([
    [0, 'minimize'],
    [1, 'toggleMaximize'],
    [2, 'close'],
  ])('button %i asks the window to %s; a refusal changes nothing', async (index, operation) => {
    appWindow[operation].mockImplementationOnce(() => Promise.reject('not allowed'))
    const wrapper = await mountBar()
    await wrapper.findAll('.control-btn')[index].trigger('click')
    await flushPromises()
    expect(appWindow[operation]).toHaveBeenCalledTimes(1)
    expect(wrapper.findAll('.control-btn')).toHaveLength(3)
  })

  const icon = (wrapper) => wrapper.findAll('.control-btn')[1].find('path').classes()[0]

  it('shows the maximise icon, or the restore icon when the window starts maximised', async () => {
    expect(icon(await mountBar())).toBe('icon-maximize')
    maximizedAnswers = [true]
    expect(icon(await mountBar())).toBe('icon-restore')
  })

  it('turns the icon as soon as a resize arrives, reading the state again', async () => {
    maximizedAnswers = [false, true, false]
    const wrapper = await mountBar()
    expect(icon(wrapper)).toBe('icon-maximize')
    resize()
    await flushPromises()
    expect(icon(wrapper)).toBe('icon-restore')
    resize()
    await flushPromises()
    expect(icon(wrapper)).toBe('icon-maximize')
    expect(appWindow.isMaximized).toHaveBeenCalledTimes(3)
  })

  it('keeps the last state when a read fails', async () => {
    maximizedAnswers = [true, new Error('gone')]
    const wrapper = await mountBar()
    resize()
    await flushPromises()
    expect(icon(wrapper)).toBe('icon-restore')
  })
})

describe('TitleBar subscriptions', () => {
  function pressListenerBalance() {
    const add = vi.spyOn(document, 'addEventListener')
    const remove = vi.spyOn(document, 'removeEventListener')
    const count = (spy) => spy.mock.calls.filter(([type]) => type === 'mousedown').length
    return () => count(add) - count(remove)
  }

  it('showing and removing the bar many times leaves no press listener and no resize subscription', async () => {
    const balance = pressListenerBalance()
    for (let round = 0; round < 10; round++) {
      const wrapper = await mountBar(round % 2 ? { userData: account } : {})
      expect(subscriptions.size).toBe(1)
      expect(balance()).toBe(1)
      wrapper.unmount()
      await flushPromises()
    }
    expect(balance()).toBe(0)
    expect(subscriptions.size).toBe(0)
  })

  it('ends a subscription that is confirmed only after the bar was removed', async () => {
    const pending = []
    confirmSubscription = (confirm) => pending.push(confirm)
    for (let round = 0; round < 5; round++) mount(TitleBar, pageOptions()).unmount()
    expect(pending).toHaveLength(5)
    pending.forEach((confirm) => confirm())
    await flushPromises()
    expect(subscriptions.size).toBe(0)
  })
})
