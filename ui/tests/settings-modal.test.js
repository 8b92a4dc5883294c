import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import SettingsModal from '../src/components/SettingsModal.vue'
import { makeI18n, pageOptions } from './support/page.js'

afterEach(() => {
  document.body.innerHTML = ''
  vi.restoreAllMocks()
})

const defaults = { currentLanguage: 'en', currentLauncherLanguage: 'ru', isGameInstalled: true, isBusy: false }

function mountDialog(props = {}, i18n = makeI18n()) {
  return mount(SettingsModal, pageOptions(i18n, { props: { ...defaults, ...props } }))
}

// The two choosers in their order: interface language first, game language second.
const chooser = (wrapper, index) => {
  const root = wrapper.findAll('.custom-select')[index]
  return {
    root,
    trigger: root.find('.select-trigger'),
    text: () => root.find('.select-trigger').text(),
    isOpen: () => root.find('.select-options').exists(),
    options: () => root.findAll('.select-option'),
    arrowUp: () => root.find('.select-arrow').classes().includes('arrow-up'),
  }
}

function clickOn(element) {
  element.dispatchEvent(new MouseEvent('click', { bubbles: true }))
}

describe('SettingsModal layout', () => {
  it('shows the heading, two labelled choosers with their selected values, the buttons and the danger zone', () => {
    const wrapper = mountDialog()
    expect(wrapper.find('.modal-title').text()).toBe('Settings')
    expect(wrapper.findAll('.setting-item .setting-label').map((l) => l.text())).toEqual([
      'Launcher Language',
      'Game Language',
    ])
    expect(chooser(wrapper, 0).text()).toBe('Русский')
    expect(chooser(wrapper, 1).text()).toBe('English')
    expect(wrapper.findAll('.modal-actions button').map((b) => [b.classes()[0], b.text()])).toEqual([
      ['button-secondary', 'Repair Client'],
      ['button-primary', 'Close'],
    ])
    expect(wrapper.find('.danger-zone .button-danger').text()).toBe('Uninstall Game')
  })

  it('a value that matches no choice shows an empty trigger', () => {
    expect(chooser(mountDialog({ currentLanguage: 'de' }), 1).text()).toBe('')
  })

  it('follows later changes of its properties', async () => {
    const wrapper = mountDialog()
    await wrapper.setProps({ currentLauncherLanguage: 'en', currentLanguage: 'ru' })
    expect(chooser(wrapper, 0).text()).toBe('English')
    expect(chooser(wrapper, 1).text()).toBe('Русский')
  })

  it('switches all its texts, the choices included, when the interface language changes', async () => {
    const i18n = makeI18n('en')
    const wrapper = mountDialog({}, i18n)
    await chooser(wrapper, 0).trigger.trigger('click')
    i18n.global.locale.value = 'ru'
    await wrapper.vm.$nextTick()
    const ru = i18n.global.t
    expect(wrapper.find('.modal-title').text()).toBe(ru('settingsModal.title'))
    expect(wrapper.find('.setting-label').text()).toBe(ru('settingsModal.launcherLanguage'))
    expect(wrapper.find('.button-danger').text()).toBe(ru('settingsModal.uninstallGame'))
    expect(chooser(wrapper, 0).options().map((o) => o.text())).toEqual([
      ru('settingsModal.langRussian'),
      ru('settingsModal.langEnglish'),
    ])
    expect(wrapper.find('.modal-title').text()).not.toBe('Settings')
  })
})

describe('SettingsModal choosers', () => {
  it('a trigger click opens its list and a second one closes it, turning the chevron', async () => {
    const wrapper = mountDialog()
    const launcher = chooser(wrapper, 0)
    await launcher.trigger.trigger('click')
    expect(launcher.isOpen()).toBe(true)
    expect(launcher.arrowUp()).toBe(true)
    expect(launcher.options().map((o) => o.text())).toEqual(['Русский', 'English'])
    await launcher.trigger.trigger('click')
    expect(launcher.isOpen()).toBe(false)
    expect(launcher.arrowUp()).toBe(false)
  })

  it.each([
    ['interface language', 0, 1, 'launcher-language-changed', 'en', 'English'],
    ['interface language already in use', 0, 0, 'launcher-language-changed', 'ru', 'Русский'],
    ['game language', 1, 0, 'language-changed', 'ru', 'Русский'],
    ['game language already in use', 1, 1, 'language-changed', 'en', 'English'],
  ])('picking the %s selects it, closes the list and emits it', async (_name, index, option, event, value, text) => {
    const wrapper = mountDialog()
    const picked = chooser(wrapper, index)
    await picked.trigger.trigger('click')
    await picked.options()[option].trigger('click')
    expect(wrapper.emitted(event)).toEqual([[value]])
    expect(picked.isOpen()).toBe(false)
    expect(picked.text()).toBe(text)
    const other = index === 0 ? 'language-changed' : 'launcher-language-changed'
    expect(wrapper.emitted(other)).toBeUndefined()
  })

  it('a click outside a chooser closes its list; a click inside keeps it', async () => {
    const wrapper = mountDialog()
    const launcher = chooser(wrapper, 0)
    await launcher.trigger.trigger('click')
    clickOn(launcher.root.find('.select-options').element)
    await wrapper.vm.$nextTick()
    expect(launcher.isOpen()).toBe(true)
    clickOn(wrapper.find('.modal-title').element)
    await wrapper.vm.$nextTick()
    expect(launcher.isOpen()).toBe(false)
  })

  it('opening one chooser closes the other', async () => {
    const wrapper = mountDialog()
    await chooser(wrapper, 0).trigger.trigger('click')
    await chooser(wrapper, 1).trigger.trigger('click')
    expect(chooser(wrapper, 0).isOpen()).toBe(false)
    expect(chooser(wrapper, 1).isOpen()).toBe(true)
  })

  it('each showing starts with both lists closed and listens to the document only while shown', async () => {
    const add = vi.spyOn(document, 'addEventListener')
    const remove = vi.spyOn(document, 'removeEventListener')
    const clicks = (spy) => spy.mock.calls.filter(([type]) => type === 'click')
    for (let round = 0; round < 5; round++) {
      const wrapper = mountDialog()
      expect(chooser(wrapper, 0).isOpen() || chooser(wrapper, 1).isOpen()).toBe(false)
      await chooser(wrapper, round % 2).trigger.trigger('click')
      wrapper.unmount()
    }
    expect(clicks(add)).toHaveLength(5)
    expect(clicks(remove).map(([, listener]) => listener)).toEqual(clicks(add).map(([, listener]) => listener))
  })
})

describe('SettingsModal buttons', () => {
  it.each([
    [true, false, true],
    [false, false, false],
    [true, true, false],
    [false, true, false],
  ])('installed %s and busy %s: repair and uninstall enabled = %s', async (isGameInstalled, isBusy, enabled) => {
    const wrapper = mountDialog({ isGameInstalled, isBusy })
    const repair = wrapper.find('.button-secondary')
    const uninstall = wrapper.find('.button-danger')
    expect(repair.attributes('disabled') === undefined).toBe(enabled)
    expect(uninstall.attributes('disabled') === undefined).toBe(enabled)
    await repair.trigger('click')
    await uninstall.trigger('click')
    expect(wrapper.emitted('repair-client')).toEqual(enabled ? [[]] : undefined)
    expect(wrapper.emitted('uninstall-game')).toEqual(enabled ? [[]] : undefined)

    // Close and the choosers work whatever the two are.
    await wrapper.find('.button-primary').trigger('click')
    expect(wrapper.emitted('close')).toEqual([[]])
    await chooser(wrapper, 1).trigger.trigger('click')
    await chooser(wrapper, 1).options()[0].trigger('click')
    expect(wrapper.emitted('language-changed')).toEqual([['ru']])
  })

  it('repair and uninstall are enabled again once the busy time ends', async () => {
    const wrapper = mountDialog({ isBusy: true })
    await wrapper.setProps({ isBusy: false })
    expect(wrapper.find('.button-danger').attributes('disabled')).toBeUndefined()
  })

  it.each([
    ['the overlay', '.modal-overlay', [[]]],
    ['the box', '.modal-content', undefined],
    ['a setting row', '.setting-item', undefined],
  ])('a click on %s emits close: %j', async (_name, selector, closes) => {
    const wrapper = mountDialog()
    await wrapper.find(selector).trigger('click')
    expect(wrapper.emitted('close')).toEqual(closes)
  })
})
