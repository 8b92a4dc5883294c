import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { findIconDefinition, icon } from '@fortawesome/fontawesome-svg-core'
import * as config from '../src/config.js'
import { registerIcons } from '../src/icons.js'
import { applyTheme } from '../src/theme.js'

vi.mock('../src/config.js', () => ({
  webFontUrl: 'https://fonts.test/css2?family=Inter:wght@400;500;700;900&display=swap',
  loginBackgroundUrl: 'https://site.test/bg.jpg',
}))

// The test document loads no outside stylesheet and says so on the console.
beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

afterEach(() => {
  vi.restoreAllMocks()
  document.head.innerHTML = ''
  document.documentElement.removeAttribute('style')
})

const fontLinks = () => [...document.head.querySelectorAll('link[rel="stylesheet"]')]

describe('applyTheme', () => {
  it('adds the web font stylesheet once, for print until it has loaded, then for every medium', () => {
    applyTheme()
    applyTheme()
    const links = fontLinks()
    expect(links).toHaveLength(1)
    expect(links[0].getAttribute('href')).toBe(config.webFontUrl)
    expect(links[0].media).toBe('print')
    links[0].dispatchEvent(new Event('load'))
    expect(links[0].media).toBe('all')
  })

  it('keeps a stylesheet that failed to load for print only', () => {
    applyTheme()
    fontLinks()[0].dispatchEvent(new Event('error'))
    expect(fontLinks()[0].media).toBe('print')
  })

  it('hands the login background to the stylesheet as a custom property', () => {
    applyTheme()
    expect(document.documentElement.style.getPropertyValue('--login-background')).toBe(
      'url("https://site.test/bg.jpg")',
    )
  })
})

describe('registerIcons', () => {
  it('makes the seven names of the templates resolvable', () => {
    registerIcons()
    const names = [
      ['fas', 'user'],
      ['fas', 'cog'],
      ['fas', 'sign-out-alt'],
      ['fas', 'globe'],
      ['fab', 'vk'],
      ['fab', 'discord'],
      ['fab', 'telegram'],
    ]
    for (const [prefix, iconName] of names) {
      expect(findIconDefinition({ prefix, iconName }), `${prefix} ${iconName}`).toBeDefined()
    }
  })
})

describe('icons', () => {
  // The page's Content-Security-Policy refuses <style> elements: the icons' rules come with the stylesheet.
  // Asked of the SVG core's ES module, which the page's build bundles (the Vue component meets the core's
  // CommonJS copy in the test run).
  it('draw without adding a style element to the document', () => {
    registerIcons()
    const drawn = icon(findIconDefinition({ prefix: 'fas', iconName: 'globe' })).node[0]
    expect(drawn.getAttribute('class')).toContain('svg-inline--fa')
    expect(document.querySelectorAll('style')).toHaveLength(0)
  })
})
