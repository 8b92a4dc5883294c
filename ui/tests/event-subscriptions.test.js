import { effectScope } from 'vue'
import { describe, expect, it, vi } from 'vitest'
import { useEventSubscriptions } from '../src/composables/event-subscriptions.js'
import { listen } from '../src/platform/events.js'
import { deferred } from './support/fake-platform.js'

vi.mock('../src/platform/events.js', () => ({ listen: vi.fn() }))

describe('useEventSubscriptions', () => {
  it('stop ends every subscription, also one confirmed later, and the end of its scope ends nothing twice', async () => {
    const unlistens = [vi.fn(async () => null), vi.fn(async () => null)]
    const late = deferred()
    listen.mockResolvedValueOnce(unlistens[0]).mockResolvedValueOnce(unlistens[1]).mockReturnValueOnce(late.promise)
    const scope = effectScope()
    const { subscribe, stop } = scope.run(() => useEventSubscriptions())
    await subscribe('a', () => {})
    await subscribe('b', () => {})
    const pending = subscribe('c', () => {})

    stop()
    expect(unlistens.map((unlisten) => unlisten.mock.calls.length)).toEqual([1, 1])
    const lateUnlisten = vi.fn(async () => null)
    late.resolve(lateUnlisten)
    await pending
    expect(lateUnlisten).toHaveBeenCalledTimes(1)

    scope.stop()
    expect([...unlistens, lateUnlisten].map((unlisten) => unlisten.mock.calls.length)).toEqual([1, 1, 1])
  })
})
