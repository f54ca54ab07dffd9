// The agent's most used emoji, kept in the browser database's local-common
// table under "commonBqList-v1".
import { getStorage, setStorage } from '@/common/hooks/useCommonDb'
import { asPngDataUrl, type Emote } from './emotes'

export const RECENT_EMOTES_KEY = 'commonBqList-v1'
export const RECENT_EMOTES_MAX = 14

export interface RecentEmote extends Emote {
  /** Times picked. */
  Count: number
}

/** Counts a pick: a known name gains 1, a new one goes first with 1; at most 14 stay. */
export function countPick(list: RecentEmote[], picked: Emote): RecentEmote[] {
  const known = list.find((e) => e.Name === picked.Name)
  if (known) {
    known.Count += 1
    return list
  }
  const entry: RecentEmote = { Name: picked.Name, Img: picked.Img, Width: picked.Width, Height: picked.Height, Count: 1 }
  return [entry, ...list].slice(0, RECENT_EMOTES_MAX)
}

/** Most picked first; equal counts keep their order (Array.prototype.sort is stable). */
export function byCount(list: RecentEmote[]): RecentEmote[] {
  return list.sort((a, b) => b.Count - a.Count)
}

function isRecord(v: unknown): v is RecentEmote {
  if (v === null || typeof v !== 'object') return false
  const r = v as Record<string, unknown>
  return typeof r.Name === 'string' && typeof r.Img === 'string' && typeof r.Count === 'number'
}

/** The stored list; empty when missing or unreadable. */
export async function loadRecentEmotes(): Promise<RecentEmote[]> {
  const parsed = await getStorage<unknown>(RECENT_EMOTES_KEY)
  if (!Array.isArray(parsed)) return []
  return parsed.filter(isRecord).map((r) => ({
    Name: r.Name,
    Img: asPngDataUrl(r.Img),
    Width: typeof r.Width === 'number' ? r.Width : 64,
    Height: typeof r.Height === 'number' ? r.Height : 64,
    Count: r.Count,
  }))
}

export async function saveRecentEmotes(list: RecentEmote[]): Promise<void> {
  await setStorage(RECENT_EMOTES_KEY, list)
}
