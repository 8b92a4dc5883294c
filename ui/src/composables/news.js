import { useI18n } from 'vue-i18n'
import { apiGetNews } from '../api.js'
import { failureText } from '../failure-text.js'
import { errorSlides, slidesFromNews } from '../news-slides.js'

// The news slides, loaded after every login and every change of the interface language, in the language
// of that moment; the first slide becomes current. A failed load shows the error slide and puts the
// failure in the status line.
export function useNews({ slides, currentSlideIndex, setError }) {
  const { t, locale } = useI18n()

  async function loadNews() {
    try {
      const news = await apiGetNews()
      slides.value = slidesFromNews(news, locale.value, t)
    } catch (error) {
      console.error('Failed to fetch news:', error)
      setError(failureText(error))
      slides.value = errorSlides(t)
    }
    currentSlideIndex.value = 0
  }

  return { loadNews }
}
