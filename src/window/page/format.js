// Numbers and times as the page shows them.

export function formatBytes(bytes) {
  const units = ['bytes', 'KiB', 'MiB', 'GiB', 'TiB'];
  let value = Number(bytes) || 0;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return unit === 0 ? `${value} bytes` : `${value.toFixed(value < 10 ? 1 : 0)} ${units[unit]}`;
}

export function formatTime(seconds) {
  return new Date(seconds * 1000).toLocaleString();
}

// The file's name without its folders: a history row names an add-on by it.
export function baseName(path) {
  return String(path).split(/[/\\]/).pop();
}
