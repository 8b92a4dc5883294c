import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import MainScreen from '../src/components/MainScreen.vue'
import * as shell from '../src/platform/shell.js'
import { pageOptions } from './support/page.js'

vi.mock('../src/config.js', () => ({
  websiteUrl: 'https://site.test/',
  vkUrl: '#',
  discordUrl: '',
  telegramUrl: 'https://t.test/channel',
}))
vi.mock('../src/platform/shell.js', () => ({ open: vi.fn(() => Promise.resolve(null)) }))

afterEach(() => {
  document.body.innerHTML = ''
  vi.clearAllMocks()
})

const slide = (id, title, background = `https://img.test/${title}.jpg`) => ({
  id,
  title,
  description: `${title} text`,
  background,
})

function mountScreen(props = {}) {
  return mount(MainScreen, pageOptions(undefined, { props: { buttonLabel: 'Play', ...props } }))
}

const layers = (wrapper) => wrapper.findAll('.background-image')
const thumbnails = (wrapper) => wrapper.findAll('.thumbnail')
const opacities = (wrapper) => layers(wrapper).map((layer) => layer.element.style.opacity)
const activeThumbnails = (wrapper) => thumbnails(wrapper).map((thumb) => thumb.classes().includes('active'))

describe('MainScreen slides', () => {
  const three = [slide(7, 'First'), slide(8, 'Second'), slide(9, 'Third')]

  it('before the first news load shows no layer, no thumbnail and empty texts', () => {
    const wrapper = mountScreen()
    expect(layers(wrapper)).toHaveLength(0)
    expect(thumbnails(wrapper)).toHaveLength(0)
    expect(wrapper.find('.slide-title').text()).toBe('')
    expect(wrapper.find('.slide-description').text()).toBe('')
  })

  it('builds one layer and one thumbnail per slide, each with its image, and shows the current slide', () => {
    const wrapper = mountScreen({ slides: three, currentSlideIndex: 1 })
    expect(layers(wrapper).map((layer) => layer.element.style.backgroundImage)).toEqual([
      'url("https://img.test/First.jpg")',
      'url("https://img.test/Second.jpg")',
      'url("https://img.test/Third.jpg")',
    ])
    expect(thumbnails(wrapper).map((thumb) => thumb.element.style.backgroundImage)).toEqual(
      layers(wrapper).map((layer) => layer.element.style.backgroundImage),
    )
    expect(thumbnails(wrapper).map((thumb) => thumb.find('.thumb-content').text())).toEqual([
      'First',
      'Second',
      'Third',
    ])
    expect(opacities(wrapper)).toEqual(['0', '1', '0'])
    expect(activeThumbnails(wrapper)).toEqual([false, true, false])
    expect(wrapper.find('.slide-title').text()).toBe('Second')
    expect(wrapper.find('.slide-description').text()).toBe('Second text')
  })

  it('makes slides that share the current id current together', () => {
    const wrapper = mountScreen({ slides: [slide(1, 'A'), slide(2, 'B'), slide(1, 'C')], currentSlideIndex: 2 })
    expect(opacities(wrapper)).toEqual(['1', '0', '1'])
    expect(activeThumbnails(wrapper)).toEqual([true, false, true])
    expect(wrapper.find('.slide-title').text()).toBe('C')
  })

  it('with the index outside the slides shows an empty slide and marks none', () => {
    const wrapper = mountScreen({ slides: three, currentSlideIndex: 5 })
    expect(opacities(wrapper)).toEqual(['0', '0', '0'])
    expect(activeThumbnails(wrapper)).toEqual([false, false, false])
    expect(wrapper.find('.slide-title').text()).toBe('')
  })

  it('keeps an address with a quote or a backslash inside its image value', () => {
    const wrapper = mountScreen({ slides: [slide(1, 'Q', 'https://img.test/a"b\\c.jpg'), slide(2, 'R', '')] })
    expect(layers(wrapper)[0].element.style.backgroundImage).toBe('url("https://img.test/a\\"b\\\\c.jpg")')
    expect(layers(wrapper)[1].element.style.backgroundImage).toBe('none')
  })

  it('a thumbnail click asks for that slide; a click on the current slide asks for nothing', async () => {
    const wrapper = mountScreen({ slides: three, currentSlideIndex: 0 })
    await thumbnails(wrapper)[2].trigger('click')
    await thumbnails(wrapper)[0].trigger('click')
    expect(wrapper.emitted('select-slide')).toEqual([[2]])
  })

  it('switching slides cross-fades the layers and makes the slide text anew only when the id changes', async () => {
    const slides = [slide(1, 'A'), slide(1, 'A2'), slide(2, 'B')]
    const wrapper = mountScreen({ slides, currentSlideIndex: 0 })
    const firstBlock = wrapper.find('.content-focus').element

    await wrapper.setProps({ currentSlideIndex: 1 })
    expect(wrapper.find('.content-focus').element).toBe(firstBlock)
    expect(wrapper.find('.slide-title').text()).toBe('A2')

    await wrapper.setProps({ currentSlideIndex: 2 })
    expect(wrapper.find('.content-focus').element).not.toBe(firstBlock)
    expect(wrapper.find('.slide-title').text()).toBe('B')
    expect(opacities(wrapper)).toEqual(['0', '0', '1'])
    expect(activeThumbnails(wrapper)).toEqual([false, false, true])
  })

  it('a new list of slides replaces layers and thumbnails', async () => {
    const wrapper = mountScreen({ slides: three, currentSlideIndex: 2 })
    await wrapper.setProps({ slides: [slide(1, 'NEWS')], currentSlideIndex: 0 })
    expect(layers(wrapper)).toHaveLength(1)
    expect(thumbnails(wrapper)).toHaveLength(1)
    expect(opacities(wrapper)).toEqual(['1'])
    expect(wrapper.find('.slide-title').text()).toBe('NEWS')
  })
})

describe('MainScreen side-panel links', () => {
  const links = (wrapper) => wrapper.findAll('.social-links .social-icon')

  it('shows the four links top to bottom with their tool-tips and icons', () => {
    const wrapper = mountScreen()
    expect(links(wrapper).map((link) => link.attributes('title'))).toEqual(['Website', 'VK', 'Discord', 'Telegram'])
    expect(links(wrapper).map((link) => link.find('svg').attributes('data-icon'))).toEqual([
      'globe',
      'vk',
      'discord',
      'telegram',
    ])
    expect(links(wrapper).map((link) => link.find('svg').attributes('data-prefix'))).toEqual([
      'fas',
      'fab',
      'fab',
      'fab',
    ])
    expect(links(wrapper).every((link) => link.find('svg').classes('fa-lg'))).toBe(true)
  })

  it.each([
    ['Website', 0, 'https://site.test/'],
    ['Telegram', 3, 'https://t.test/channel'],
  ])('%s opens its address in the browser and suppresses the navigation', async (_name, index, address) => {
    const wrapper = mountScreen()
    const click = new MouseEvent('click', { bubbles: true, cancelable: true })
    links(wrapper)[index].element.dispatchEvent(click)
    expect(click.defaultPrevented).toBe(true)
    expect(shell.open).toHaveBeenCalledWith(address)
    expect(wrapper.emitted()).not.toHaveProperty('main-button')
  })

  it.each([
    ['"#"', 1],
    ['empty', 2],
  ])('an address setting that is %s makes its icon do nothing', async (_name, index) => {
    const wrapper = mountScreen()
    await links(wrapper)[index].trigger('click')
    expect(shell.open).not.toHaveBeenCalled()
  })

  it('a link that cannot be opened shows nothing', async () => {
    shell.open.mockImplementationOnce(() => Promise.reject('address refused'))
    const wrapper = mountScreen({ statusText: 'Ready' })
    await links(wrapper)[0].trigger('click')
    await flushPromises()
    expect(wrapper.find('.status-container').text()).toBe('Ready')
  })
})

describe('MainScreen action panel', () => {
  const button = (wrapper) => wrapper.find('.play-button')

  it('shows the label above the progress fill, as wide as the progress', () => {
    const wrapper = mountScreen({ buttonLabel: '42%', buttonProgress: 42.4 })
    expect(button(wrapper).find('.button-text').text()).toBe('42%')
    expect(button(wrapper).find('.progress-fill').element.style.width).toBe('42.4%')
    const parts = [...button(wrapper).element.children].map((child) => child.className)
    expect(parts.indexOf('progress-fill')).toBeLessThan(parts.indexOf('button-text'))
  })

  it('a press of the enabled button emits main-button', async () => {
    const wrapper = mountScreen()
    expect(button(wrapper).attributes('disabled')).toBeUndefined()
    expect(button(wrapper).classes()).not.toContain('is-busy')
    await button(wrapper).trigger('click')
    expect(wrapper.emitted('main-button')).toEqual([[]])
  })

  it('while busy the button is disabled, marked busy and emits nothing; the fill still shows', async () => {
    const wrapper = mountScreen({ isBusy: true, buttonProgress: 30 })
    expect(button(wrapper).attributes('disabled')).toBeDefined()
    expect(button(wrapper).classes()).toContain('is-busy')
    expect(button(wrapper).find('.progress-fill').element.style.width).toBe('30%')
    await button(wrapper).trigger('click')
    expect(wrapper.emitted('main-button')).toBeUndefined()
  })

  it.each([
    ['status and error', 'Checking...', 'Network error', ['status-text', 'error-message']],
    ['status only', 'Checking...', '', ['status-text']],
    ['error only', '', 'Network error', ['error-message']],
    ['nothing', '', '', []],
  ])('the status line holds %s, status first', (_name, statusText, errorText, parts) => {
    const wrapper = mountScreen({ statusText, errorText })
    const shown = [...wrapper.find('.status-container').element.children]
    expect(shown.map((part) => part.className)).toEqual(parts)
    expect(shown.map((part) => part.textContent)).toEqual([statusText, errorText].filter(Boolean))
  })
})
