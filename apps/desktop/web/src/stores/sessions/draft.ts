// A working copy of the session store's lists: live events are folded into it one after another,
// each reading what the ones before it wrote, and the result is committed to the store at once.
import {
  MAX_SESSIONS_IN_MEMORY,
  boundConnections,
  normalizeDomain,
  pruneItemBodies,
  type ConnectionItem,
  type SessionItem,
  type SessionUpdate,
} from "./items";
import { applyFlashes, type FlashRequest, type FlashState } from "./flashes";

export interface DraftBase extends FlashState {
  sessions: SessionItem[];
  connections: ConnectionItem[];
  selectedSessionId: string | undefined;
}

export interface DraftResult extends Partial<FlashState> {
  sessions?: SessionItem[];
  connections?: ConnectionItem[];
}

export class SessionDraft {
  private baseIndex: Map<string, number> | undefined;
  /** Items this draft created, oldest first (the list shows them newest first). */
  private readonly fresh: SessionItem[] = [];
  private readonly freshIndex = new Map<string, number>();
  private readonly changed = new Map<string, SessionItem>();
  private connections: ConnectionItem[] | undefined;
  private connectionIndex: Map<string, number> | undefined;
  private readonly flashes: FlashRequest[] = [];
  /** Set when a change asks for the native statistics to be read again. */
  statsRefreshWanted = false;

  constructor(private readonly base: DraftBase) {}

  get sessionsTouched(): boolean {
    return this.fresh.length > 0 || this.changed.size > 0;
  }

  getSession(id: string): SessionItem | undefined {
    const fresh = this.freshIndex.get(id);
    if (fresh !== undefined) return this.fresh[fresh];
    const changed = this.changed.get(id);
    if (changed) return changed;
    this.baseIndex ??= new Map(this.base.sessions.map((item, index) => [item.id, index]));
    const index = this.baseIndex.get(id);
    return index === undefined ? undefined : this.base.sessions[index];
  }

  /** Merges the update into the item with its id, or puts a new unread item at the front. */
  addSession(update: SessionUpdate): void {
    const next = typeof update.domain === "string" && update.domain !== "" ? { ...update, domain: normalizeDomain(update.domain) } : update;
    const existing = this.getSession(next.id);
    if (!existing) {
      this.freshIndex.set(next.id, this.fresh.length);
      this.fresh.push({ unread: true, ...next });
      return;
    }
    const merged = { ...existing, ...next };
    const fresh = this.freshIndex.get(next.id);
    if (fresh !== undefined) this.fresh[fresh] = merged;
    else this.changed.set(next.id, merged);
  }

  getConnection(id: string | undefined): ConnectionItem | undefined {
    if (!id) return undefined;
    const list = this.connections ?? this.base.connections;
    if (!this.connectionIndex) this.connectionIndex = new Map(list.map((item, index) => [item.id, index]));
    const index = this.connectionIndex.get(id);
    return index === undefined ? undefined : list[index];
  }

  /** Merges the update into the connection with its id, or appends it. Bounded at commit. */
  addConnection(update: Partial<ConnectionItem> & { id: string }): void {
    const existing = this.getConnection(update.id);
    this.connections ??= [...this.base.connections];
    if (existing) {
      this.connections[this.connectionIndex!.get(update.id)!] = { ...existing, ...update };
    } else {
      this.connectionIndex!.set(update.id, this.connections.length);
      this.connections.push(update as ConnectionItem);
    }
  }

  flash(request: FlashRequest): void {
    this.flashes.push(request);
  }

  /** The store fields this draft changed; the session list bounded and its bodies pruned. */
  commit(): DraftResult {
    const result: DraftResult = {};
    if (this.sessionsTouched) {
      const selected = this.base.selectedSessionId;
      const front = this.fresh.map((item) => pruneItemBodies(item, selected)).reverse();
      const rest = this.changed.size
        ? this.base.sessions.map((item) => {
            const changed = this.changed.get(item.id);
            return changed ? pruneItemBodies(changed, selected) : item;
          })
        : this.base.sessions;
      const room = MAX_SESSIONS_IN_MEMORY - front.length;
      result.sessions =
        room <= 0 ? front.slice(0, MAX_SESSIONS_IN_MEMORY) : front.concat(rest.length > room ? rest.slice(0, room) : rest);
    }
    if (this.connections) result.connections = boundConnections(this.connections);
    if (this.flashes.length) Object.assign(result, applyFlashes(this.base, this.flashes));
    return result;
  }
}
