const UNITS = ['B', 'KB', 'MB', 'GB'] as const;

/** A byte count for the progress line: "" for null, "0 B", "1.5 KB", "10 MB" (two decimals at most). */
export function formatSize(bytes: number | null): string {
  if (bytes === null) return '';
  if (bytes === 0) return '0 B';
  const exponent = Math.min(Math.floor(Math.log(bytes) / Math.log(1024)), UNITS.length - 1);
  const value = Math.round((bytes / 1024 ** exponent) * 100) / 100;
  return `${value} ${UNITS[exponent]}`;
}
