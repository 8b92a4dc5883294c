import { afterEach, describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import ConfirmModal from '../src/components/ConfirmModal.vue'
import { pageOptions } from './support/page.js'

afterEach(() => {
  document.body.innerHTML = ''
})

function mountDialog() {
  return mount(ConfirmModal, pageOptions(undefined, { props: { title: 'Confirm Deletion', message: 'Sure?' } }))
}

describe('ConfirmModal', () => {
  it('shows the title and message, then cancel and confirm', () => {
    const wrapper = mountDialog()
    expect(wrapper.find('.modal-content').classes()).toContain('confirm-modal-content')
    expect(wrapper.find('.modal-title').text()).toBe('Confirm Deletion')
    expect(wrapper.find('.modal-description').text()).toBe('Sure?')
    expect(wrapper.findAll('.modal-actions button').map((b) => [b.classes()[0], b.text()])).toEqual([
      ['button-secondary', 'Cancel'],
      ['button-danger', 'Confirm'],
    ])
  })

  it.each([
    ['confirm', '.button-danger', { confirm: [[]] }],
    ['cancel', '.button-secondary', { cancel: [[]] }],
    ['the overlay', '.modal-overlay', { cancel: [[]] }],
    ['the box', '.modal-content', {}],
    ['the title', '.modal-title', {}],
  ])('a click on %s emits %j', async (_name, selector, emitted) => {
    const wrapper = mountDialog()
    await wrapper.find(selector).trigger('click')
    expect(wrapper.emitted('confirm')).toEqual(emitted.confirm)
    expect(wrapper.emitted('cancel')).toEqual(emitted.cancel)
  })
})
