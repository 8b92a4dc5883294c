import { describe, expect, it, vi } from 'vitest'
import { errorSlides, slidesFromNews } from '../src/news-slides.js'
import { makeI18n } from './support/page.js'

vi.mock('../src/config.js', () => ({ placeholderImageUrl: 'https://placehold.test/' }))

const translator = (locale) => makeI18n(locale).global.t

const item = {
  id: 11,
  title_ru: 'Заголовок',
  title_en: 'Heading',
  small_news_text_ru: 'Текст',
  small_news_text_en: 'Text',
  img_bg: 'https://img.test/11.jpg',
}

describe('slidesFromNews', () => {
  it('makes one slide per item in the server order', () => {
    const second = { ...item, id: 12, title_en: 'Second', img_bg: 'https://img.test/12.jpg' }
    expect(slidesFromNews([item, second], 'en', translator('en'))).toEqual([
      { id: 11, title: 'Heading', description: 'Text', background: 'https://img.test/11.jpg' },
      { id: 12, title: 'Second', description: 'Text', background: 'https://img.test/12.jpg' },
    ])
  })

  it.each([
    ['the Russian interface', 'ru', {}, 'Заголовок', 'Текст'],
    ['the English interface', 'en', {}, 'Heading', 'Text'],
    ['English without title_en', 'en', { title_en: undefined }, 'Заголовок', 'Text'],
    ['English with an empty title_en', 'en', { title_en: '' }, 'Заголовок', 'Text'],
    ['English with a null title_en', 'en', { title_en: null }, 'Заголовок', 'Text'],
    ['English with an empty small_news_text_en', 'en', { small_news_text_en: '' }, 'Heading', 'Текст'],
    ['Russian with an empty title_ru', 'ru', { title_ru: '' }, '', 'Текст'],
  ])('with %s takes the title and text it should', (_name, language, change, title, description) => {
    const [slide] = slidesFromNews([{ ...item, ...change }], language, translator(language))
    expect(slide.title).toBe(title)
    expect(slide.description).toBe(description)
  })

  it.each([
    ['an empty list', []],
    ['no list', undefined],
    ['null', null],
  ])('with %s gives the fallback slide alone', (_name, news) => {
    expect(slidesFromNews(news, 'en', translator('en'))).toEqual([
      {
        id: 1,
        title: 'NEWS',
        description: 'There are no news available at the moment.',
        background: 'https://placehold.test/1920x1080/0A0A0C/E4E4F0?text=NEWS',
      },
    ])
  })

  it('takes the fallback texts in the language of the moment, percent-encoding the title as UTF-8', () => {
    const [slide] = slidesFromNews([], 'ru', translator('ru'))
    expect(slide.title).toBe(translator('ru')('app.news.fallbackTitle'))
    expect(slide.background).toBe(
      `https://placehold.test/1920x1080/0A0A0C/E4E4F0?text=${encodeURIComponent(slide.title)}`,
    )
    expect(slide.background).toMatch(/text=(%[0-9A-F]{2})+$/)
  })
})

describe('errorSlides', () => {
  it('gives the error slide alone, drawn in red', () => {
    expect(errorSlides(translator('en'))).toEqual([
      {
        id: 1,
        title: 'ERROR',
        description: 'Failed to load news. Please check your internet connection.',
        background: 'https://placehold.test/1920x1080/0A0A0C/FF6666?text=ERROR',
      },
    ])
  })
})
