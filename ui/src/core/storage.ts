// The page's settings live in local storage; every setting reaches it here.

// Reaching localStorage itself can throw (storage disabled, opaque origins).
export function resolveStorage(storage: Storage | null | undefined): Storage | null {
  if (storage !== undefined) return storage;
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}
