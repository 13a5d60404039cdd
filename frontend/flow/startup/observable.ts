// A piece of state that views subscribe to (useSyncExternalStore's shape):
// each change replaces the state object and tells every listener.
export class Observable<S extends object> {
  private readonly listeners = new Set<() => void>();

  constructor(protected state: S) {}

  getState = (): S => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  protected update(change: Partial<S>): void {
    this.state = { ...this.state, ...change };
    this.listeners.forEach((l) => l());
  }
}
