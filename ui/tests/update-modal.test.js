import { afterEach, describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import UpdateModal from '../src/components/UpdateModal.vue'
import { makeI18n, pageOptions } from './support/page.js'

afterEach(() => {
  document.body.innerHTML = ''
})

function mountDialog(props = { version: '1.0.6', releaseNotes: '* Faster start\n- Fixed login' }, locale = 'en') {
  return mount(UpdateModal, pageOptions(makeI18n(locale), { props }))
}

describe('UpdateModal', () => {
  it('shows the icon, heading, version, notes and the two buttons in the update box', () => {
    const wrapper = mountDialog()
    expect(wrapper.find('.modal-content').classes()).toEqual(['modal-content', 'update-modal-content'])
    expect(wrapper.find('.update-icon svg').attributes()).toMatchObject({ width: '32', height: '32', fill: 'none' })
    expect(wrapper.find('.modal-title').text()).toBe('Update Available!')
    expect(wrapper.find('.modal-description').text()).toBe('A new version of the launcher (1.0.6) is ready to install.')
    expect(wrapper.find('.release-notes h4').text()).toBe("What's new:")
    expect(wrapper.findAll('.release-notes .notes-content li').map((li) => li.text())).toEqual(['Faster start', 'Fixed login'])
    expect(wrapper.findAll('.modal-actions button').map((b) => [b.classes()[0], b.text()])).toEqual([
      ['button-secondary', 'Later'],
      ['button-primary', 'Install and Relaunch'],
    ])
  })

  it('shows mark-up in the notes as typed', () => {
    const wrapper = mountDialog({ version: '1.0.6', releaseNotes: '<b>bold</b>\n<img src=x onerror=alert(1)>' })
    const items = wrapper.findAll('.notes-content li')
    expect(items.map((li) => li.text())).toEqual(['<b>bold</b>', '<img src=x onerror=alert(1)>'])
    expect(wrapper.find('.notes-content b').exists()).toBe(false)
    expect(wrapper.find('.notes-content img').exists()).toBe(false)
  })

  it.each([
    ['empty notes', { version: '1.0.6', releaseNotes: '' }],
    ['no notes given', { version: '1.0.6' }],
  ])('%s show "updateModal.noReleaseNotes" and no list', (_name, props) => {
    const wrapper = mountDialog(props)
    expect(wrapper.find('.notes-content').text()).toBe('No information about changes.')
    expect(wrapper.find('.notes-content ul').exists()).toBe(false)
  })

  it('speaks Russian when the interface does', () => {
    const wrapper = mountDialog({ version: '2.0.0' }, 'ru')
    expect(wrapper.find('.modal-description').text()).toBe('Новая версия лаунчера (2.0.0) готова к установке.')
    expect(wrapper.find('.button-secondary').text()).toBe('Позже')
  })

  it.each([
    ['install and relaunch', '.button-primary', { confirm: [[]] }],
    ['later', '.button-secondary', { cancel: [[]] }],
    ['the overlay', '.modal-overlay', { cancel: [[]] }],
    ['the box', '.modal-content', {}],
    ['the notes', '.release-notes', {}],
  ])('a click on %s emits %j', async (_name, selector, emitted) => {
    const wrapper = mountDialog()
    await wrapper.find(selector).trigger('click')
    expect(wrapper.emitted('confirm')).toEqual(emitted.confirm)
    expect(wrapper.emitted('cancel')).toEqual(emitted.cancel)
  })
})
