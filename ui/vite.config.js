import { defineConfig } from 'vite'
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

export default defineConfig({
  plugins: [vue(), crlfDocument()],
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
})
