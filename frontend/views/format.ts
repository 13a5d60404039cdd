// Texts the views show for stored values.

// The first letter in upper case ("draft" → "Draft"); an empty text stays empty.
export const capitalize = (text: string) => (text ? text.charAt(0).toUpperCase() + text.slice(1) : text);

// A run's duration in whole seconds: "42s" under a minute, else "1m 2s".
export function formatDuration(seconds: number): string {
  if (seconds < 60) return `${seconds}s`;
  return `${Math.floor(seconds / 60)}m ${seconds % 60}s`;
}

// Relative label of a stored time: "Just now", "5m ago", "3h ago", "2d ago",
// "1w ago", else the locale's short date.
export function formatLastModified(time: string, now: number = Date.now()): string {
  const then = new Date(time);
  const diff = now - then.getTime();
  const minutes = Math.floor(diff / 60_000);
  const hours = Math.floor(diff / 3_600_000);
  const days = Math.floor(diff / 86_400_000);
  if (minutes < 1) return "Just now";
  if (minutes < 60) return `${minutes}m ago`;
  if (hours < 24) return `${hours}h ago`;
  if (days < 7) return `${days}d ago`;
  if (days < 30) return `${Math.floor(days / 7)}w ago`;
  return then.toLocaleDateString();
}
