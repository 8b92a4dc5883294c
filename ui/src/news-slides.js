import { placeholderImageUrl } from './config.js'

// News items of the server's news answer turned into slides {id, title, description, background}.

function localized(item, field, language) {
  const value = item[`${field}_${language === 'ru' ? 'ru' : 'en'}`]
  return value === undefined || value === null || value === '' ? item[`${field}_ru`] : value
}

function placeholderSlide(t, titleKey, descriptionKey, textColour) {
  const title = t(titleKey)
  return {
    id: 1,
    title,
    description: t(descriptionKey),
    background: `${placeholderImageUrl}1920x1080/0A0A0C/${textColour}?text=${encodeURIComponent(title)}`,
  }
}

// One slide per item in the server's order; the fallback slide alone when the list is empty or missing.
// `language` is the interface language at the moment the answer arrived; `t` gives the texts of keys.
export function slidesFromNews(news, language, t) {
  if (!Array.isArray(news) || news.length === 0) {
    return [placeholderSlide(t, 'app.news.fallbackTitle', 'app.news.fallbackDesc', 'E4E4F0')]
  }
  return news.map((item) => ({
    id: item.id,
    title: localized(item, 'title', language),
    description: localized(item, 'small_news_text', language),
    background: item.img_bg,
  }))
}

// The one slide shown when the news could not be loaded.
export function errorSlides(t) {
  return [placeholderSlide(t, 'app.news.errorTitle', 'app.news.errorDesc', 'FF6666')]
}
