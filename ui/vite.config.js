import { defineConfig, loadEnv } from 'vite'
import vue from '@vitejs/plugin-vue'

// The launcher serves the built document byte for byte from its embedded table; every line of it ends
// with CR LF, including the tags that the build injects.
function crlfDocument() {
  return {
    name: 'crlf-document',
    enforce: 'post',
    generateBundle(_options, bundle) {
      for (const file of Object.values(bundle)) {
        if (file.type === 'asset' && file.fileName.endsWith('.html')) {
          file.source = String(file.source).replace(/\r*\n/g, '\r\n')
        }
      }
    },
  }
}

// The page's Content-Security-Policy, made when the page is built from the same address settings that
// src/config.js reads (the VITE_* values of .env or of the CMake build's environment). The page's own
// files are 'self': the script, the two message-table modules it imports and the stylesheet. From outside
// it loads only images (news backgrounds from the game's API server or web site, the placeholder and
// avatar services, the login background) and the web font: its style sheet, and the font files, whose
// host (VITE_WEB_FONT_FILES_URL) may differ from the style sheet's. Nothing else is allowed: no frames, no
// plugins, no <base>, no script or style written into the document.

const imageSettings = [
  'VITE_API_BASE_URL',
  'VITE_WEBSITE_URL',
  'VITE_PLACEHOLDER_IMAGE_URL',
  'VITE_AVATAR_IMAGE_URL',
  'VITE_LOGIN_BACKGROUND_URL',
]

// The origins of the named settings, each once, in the order given; an empty or absent setting adds none.
function origins(env, names) {
  const found = new Set()
  for (const name of names) {
    const value = env[name]
    if (!value) continue
    let url = null
    try {
      url = new URL(value)
    } catch {
      // reported below
    }
    if (url === null || (url.protocol !== 'https:' && url.protocol !== 'http:')) {
      throw new Error(`${name} is not an absolute HTTP(S) address: ${value}`)
    }
    found.add(url.origin)
  }
  return [...found]
}

const sourceList = (sources) => (sources.length === 0 ? "'none'" : sources.join(' '))

export function contentSecurityPolicy(env) {
  return [
    "default-src 'self'",
    `img-src ${sourceList(origins(env, imageSettings))}`,
    `style-src ${sourceList(["'self'", ...origins(env, ['VITE_WEB_FONT_URL'])])}`,
    `font-src ${sourceList(origins(env, ['VITE_WEB_FONT_FILES_URL']))}`,
    "frame-src 'none'",
    "object-src 'none'",
    "base-uri 'none'",
  ].join('; ')
}

const attribute = (text) => text.replace(/&/g, '&amp;').replace(/"/g, '&quot;')

// The policy as a <meta> element right after the document's charset declaration: before every element
// that loads something, so that it governs all of them.
export function withPolicyMeta(html, policy) {
  const charset = /<meta charset="[^"]*"\s*\/?>/i.exec(html)
  if (!charset) throw new Error('index.html has no <meta charset> to put the Content-Security-Policy after')
  const at = charset.index + charset[0].length
  const indent = /\n([ \t]*)$/.exec(html.slice(0, charset.index))?.[1] ?? ''
  const meta = `<meta http-equiv="Content-Security-Policy" content="${attribute(policy)}" />`
  return `${html.slice(0, at)}\n${indent}${meta}${html.slice(at)}`
}

// The built document carries the page's Content-Security-Policy, made from the build's address settings
// (the development server's page has none).
function policyMeta(env) {
  return {
    name: 'content-security-policy',
    apply: 'build',
    transformIndexHtml: {
      order: 'pre',
      handler: (html) => withPolicyMeta(html, contentSecurityPolicy(env)),
    },
  }
}

export default defineConfig(({ mode }) => ({
  plugins: [vue(), policyMeta(loadEnv(mode, process.cwd(), 'VITE_')), crlfDocument()],
  define: {
    __VUE_OPTIONS_API__: false,
    __VUE_PROD_DEVTOOLS__: false,
    __VUE_PROD_HYDRATION_MISMATCH_DETAILS__: false,
    __VUE_I18N_FULL_INSTALL__: false,
    __VUE_I18N_LEGACY_API__: false,
    __INTLIFY_PROD_DEVTOOLS__: false,
  },
  publicDir: false,
  server: { port: 1420, strictPort: true },
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    modulePreload: false,
  },
  test: {
    environment: 'happy-dom',
    include: ['tests/**/*.test.js'],
  },
}))
