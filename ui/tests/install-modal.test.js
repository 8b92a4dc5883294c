import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import InstallModal from '../src/components/InstallModal.vue'
import { pickFolder } from '../src/platform/dialog.js'
import { homeDir } from '../src/platform/path.js'
import { pageOptions } from './support/page.js'

vi.mock('../src/platform/path.js', () => ({ homeDir: vi.fn(), separator: () => '/' }))
vi.mock('../src/platform/dialog.js', () => ({ pickFolder: vi.fn() }))

beforeEach(() => {
  homeDir.mockImplementation(() => Promise.resolve('/home/player'))
  pickFolder.mockImplementation(() => Promise.resolve('/mnt/games'))
})

afterEach(() => {
  document.body.innerHTML = ''
  vi.clearAllMocks()
  vi.restoreAllMocks()
})

async function mountDialog() {
  const wrapper = mount(InstallModal, pageOptions())
  await flushPromises()
  return wrapper
}

const field = (wrapper) => wrapper.find('.path-input')
const okButton = (wrapper) => wrapper.find('.button-primary')

describe('InstallModal', () => {
  it('opens with the home folder chosen, so OK is enabled at once and confirms it', async () => {
    const wrapper = await mountDialog()
    expect(wrapper.find('.modal-title').text()).toBe('Select Installation Path')
    expect(field(wrapper).element.value).toBe('/home/player')
    expect(field(wrapper).attributes('readonly')).toBeDefined()
    expect(okButton(wrapper).attributes('disabled')).toBeUndefined()
    await okButton(wrapper).trigger('click')
    expect(wrapper.emitted('confirm-install')).toEqual([['/home/player']])
  })

  it('without a home folder logs it, leaves the field empty and OK disabled until a folder is picked', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    homeDir.mockImplementationOnce(() => Promise.reject('no home'))
    const wrapper = await mountDialog()
    expect(error).toHaveBeenCalledWith('Could not get home directory:', 'no home')
    expect(field(wrapper).element.value).toBe('')
    expect(field(wrapper).attributes('placeholder')).toBe('Path not selected...')
    expect(okButton(wrapper).attributes('disabled')).toBeDefined()
    await okButton(wrapper).trigger('click')
    expect(wrapper.emitted('confirm-install')).toBeUndefined()

    await wrapper.find('.browse-button').trigger('click')
    await flushPromises()
    expect(okButton(wrapper).attributes('disabled')).toBeUndefined()
    await okButton(wrapper).trigger('click')
    expect(wrapper.emitted('confirm-install')).toEqual([['/mnt/games']])
  })

  it('browse opens the folder picker in the home folder, titled, and shows the picked folder', async () => {
    const wrapper = await mountDialog()
    homeDir.mockImplementationOnce(() => Promise.resolve('/home/other'))
    await wrapper.find('.browse-button').trigger('click')
    await flushPromises()
    expect(homeDir).toHaveBeenCalledTimes(2)
    expect(pickFolder).toHaveBeenCalledWith({ title: 'Select Installation Path', defaultPath: '/home/other' })
    expect(field(wrapper).element.value).toBe('/mnt/games')
  })

  it('a cancelled picker keeps the folder shown before', async () => {
    pickFolder.mockImplementationOnce(() => Promise.resolve(null))
    const wrapper = await mountDialog()
    await wrapper.find('.browse-button').trigger('click')
    await flushPromises()
    expect(field(wrapper).element.value).toBe('/home/player')
  })

  it('without a home folder at browse time the picker does not open and nothing is reported', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const wrapper = await mountDialog()
    homeDir.mockImplementationOnce(() => Promise.reject('no home'))
    await wrapper.find('.browse-button').trigger('click')
    await flushPromises()
    expect(pickFolder).not.toHaveBeenCalled()
    expect(field(wrapper).element.value).toBe('/home/player')
    expect(error).not.toHaveBeenCalled()
  })

  it.each([
    ['the overlay', (w) => w.find('.modal-overlay'), [[]]],
    ['cancel', (w) => w.find('.button-secondary'), [[]]],
    ['the box', (w) => w.find('.modal-content'), undefined],
    ['the description', (w) => w.find('.modal-description'), undefined],
  ])('a click on %s emits close: %j', async (_name, target, closes) => {
    const wrapper = await mountDialog()
    await target(wrapper).trigger('click')
    expect(wrapper.emitted('close')).toEqual(closes)
    expect(wrapper.emitted('confirm-install')).toBeUndefined()
  })

  it('each showing starts again from the home folder', async () => {
    const first = await mountDialog()
    await first.find('.browse-button').trigger('click')
    await flushPromises()
    first.unmount()
    const second = await mountDialog()
    expect(field(second).element.value).toBe('/home/player')
  })
})
