// @vitest-environment node
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { build } from 'vite'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { contentSecurityPolicy, withPolicyMeta } from '../vite.config.js'

const fixed = "default-src 'self'"
const closed = "frame-src 'none'; object-src 'none'; base-uri 'none'"

// The demo build's settings: every address on the loopback test game server.
const demo = {
  VITE_API_BASE_URL: 'https://127.0.0.1:8443/',
  VITE_WEBSITE_URL: 'https://127.0.0.1:8443/',
  VITE_VK_URL: 'https://127.0.0.1:8443/vk',
  VITE_PLACEHOLDER_IMAGE_URL: 'https://127.0.0.1:8443/placeholder/',
  VITE_CABINET_URL: 'https://127.0.0.1:8443/cabinet',
  VITE_AVATAR_IMAGE_URL: 'https://127.0.0.1:8443/avatar/',
  VITE_LOGIN_BACKGROUND_URL: 'https://127.0.0.1:8443/images/login-background.jpg',
  VITE_WEB_FONT_URL: 'https://127.0.0.1:8443/fonts/inter.css',
  VITE_WEB_FONT_FILES_URL: 'https://127.0.0.1:8443/',
}

describe('contentSecurityPolicy', () => {
  it.each([
    [
      'every address on one server',
      demo,
      "img-src https://127.0.0.1:8443; style-src 'self' https://127.0.0.1:8443; font-src https://127.0.0.1:8443",
    ],
    [
      'a host of its own for each service, the font files apart from their style sheet',
      {
        VITE_API_BASE_URL: 'https://api.game.test/',
        VITE_WEBSITE_URL: 'https://www.game.test/',
        VITE_DISCORD_URL: 'https://discord.test/invite/x',
        VITE_PLACEHOLDER_IMAGE_URL: 'https://placehold.test/',
        VITE_AVATAR_IMAGE_URL: 'https://avatars.test:4443/',
        VITE_LOGIN_BACKGROUND_URL: 'https://www.game.test/images/bg.jpg',
        VITE_WEB_FONT_URL: 'https://fonts.test/css2?family=Inter:wght@400,500,700,900&display=swap',
        VITE_WEB_FONT_FILES_URL: 'https://fontfiles.test/',
      },
      'img-src https://api.game.test https://www.game.test https://placehold.test https://avatars.test:4443; ' +
        "style-src 'self' https://fonts.test; font-src https://fontfiles.test",
    ],
    ['no outside address at all', { VITE_AVATAR_IMAGE_URL: '' }, "img-src 'none'; style-src 'self'; font-src 'none'"],
  ])('%s', (_name, env, outside) => {
    expect(contentSecurityPolicy(env)).toBe(`${fixed}; ${outside}; ${closed}`)
  })

  it.each([
    ['a relative address', { VITE_AVATAR_IMAGE_URL: 'avatars/' }],
    ['a script address', { VITE_LOGIN_BACKGROUND_URL: "javascript:alert('x')" }],
  ])('stops the build on %s', (_name, env) => {
    expect(() => contentSecurityPolicy(env)).toThrow(`${Object.keys(env)[0]} is not an absolute HTTP(S) address`)
  })
})

describe('withPolicyMeta', () => {
  it('puts the policy right after the charset, escaped for the attribute', () => {
    const html = '<html>\n  <head>\n    <meta charset="UTF-8" />\n    <title>T</title>\n'
    expect(withPolicyMeta(html, `a 'b' "c" &`)).toBe(
      '<html>\n  <head>\n    <meta charset="UTF-8" />\n' +
        `    <meta http-equiv="Content-Security-Policy" content="a 'b' &quot;c&quot; &amp;" />\n    <title>T</title>\n`,
    )
  })

  it('refuses a document without a charset', () => {
    expect(() => withPolicyMeta('<html><head></head></html>', 'x')).toThrow('no <meta charset>')
  })
})

// The page as the CMake build makes it, with the demo's settings in the environment.
describe('the built page', () => {
  const root = fileURLToPath(new URL('..', import.meta.url))
  const out = mkdtempSync(join(tmpdir(), 'page-build-'))
  const saved = {}
  const files = {}

  beforeAll(async () => {
    for (const [name, value] of Object.entries(demo)) {
      saved[name] = process.env[name]
      process.env[name] = value
    }
    await build({ root, configFile: join(root, 'vite.config.js'), logLevel: 'silent', build: { outDir: out } })
    files.html = readFileSync(join(out, 'index.html'), 'utf8')
    const assets = readdirSync(join(out, 'assets'))
    files.css = assets.filter((name) => name.endsWith('.css')).map((name) => readFileSync(join(out, 'assets', name), 'utf8'))
    files.js = assets.filter((name) => name.endsWith('.js')).map((name) => readFileSync(join(out, 'assets', name), 'utf8'))
  }, 120_000)

  afterAll(() => {
    for (const [name, value] of Object.entries(saved)) {
      if (value === undefined) delete process.env[name]
      else process.env[name] = value
    }
    rmSync(out, { recursive: true, force: true })
  })

  it('carries the policy of its settings before anything that loads', () => {
    const meta = `<meta http-equiv="Content-Security-Policy" content="${contentSecurityPolicy(demo)}" />`
    expect(files.html).toContain(`<meta charset="UTF-8" />\r\n    ${meta}\r\n`)
    expect(files.html.indexOf(meta)).toBeLessThan(files.html.indexOf('<script'))
  })

  it('needs nothing the policy refuses: the icon rules are in the stylesheet and no script text is evaluated', () => {
    expect(files.css).toHaveLength(1)
    expect(files.css[0]).toContain('.svg-inline--fa')
    for (const code of files.js) expect(code).not.toMatch(/\bnew Function\(|\beval\(/)
  })
})
