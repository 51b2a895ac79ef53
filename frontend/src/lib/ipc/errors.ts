// Reading the failures that command calls reject with: the core's CommandError object
// ({"type": ..., "data": {...}}), a plain text from the shell, or an exception of our own code.

export type CommandErrorType =
  | 'Validation'
  | 'Authentication'
  | 'Network'
  | 'RateLimit'
  | 'Storage'
  | 'Configuration'
  | 'NotFound'
  | 'Internal'
  | 'Unauthorized'
  | 'ApiError';

export interface CommandError {
  type: CommandErrorType | string;
  data: {
    message: string;
    field?: string | null;
    retryable?: boolean;
    item?: string | null;
    code?: string;
    status?: number;
    [key: string]: unknown;
  };
}

export const UNKNOWN_ERROR = 'An unknown error occurred';

/** A CommandError is a plain object that has both "type" and "data". */
export function isCommandError(error: unknown): error is CommandError {
  return (
    typeof error === 'object' &&
    error !== null &&
    'type' in error &&
    'data' in error &&
    typeof (error as { data: unknown }).data === 'object' &&
    (error as { data: unknown }).data !== null
  );
}

/** The text to show for a failure. */
export function getErrorMessage(error: unknown): string {
  if (typeof error === 'string') return error;
  if (isCommandError(error)) return String(error.data.message);
  if (error instanceof Error) return error.message;
  return UNKNOWN_ERROR;
}

/**
 * One line for the interface log: "<type>: <message>" for a CommandError, a plain text as it is,
 * "<name>: <message>" for an exception, else the value's JSON text. The log of the desktop shell
 * receives texts only, so an object handed to it would show as "[object Object]".
 */
export function describeError(error: unknown): string {
  if (typeof error === 'string') return error;
  if (isCommandError(error)) return `${error.type}: ${String(error.data.message)}`;
  if (error instanceof Error) return `${error.name}: ${error.message}`;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

/** Only a network failure that the core marks as retryable may be repeated. */
export function isRetryableError(error: unknown): boolean {
  return isCommandError(error) && error.type === 'Network' && error.data.retryable === true;
}

/** The backend's error code of an ApiError ("ALREADY_INSTALLED"), else null. */
export function getApiErrorCode(error: unknown): string | null {
  if (isCommandError(error) && error.type === 'ApiError' && typeof error.data.code === 'string') {
    return error.data.code;
  }
  return null;
}

/** Runs `operation`; repeats it exactly once when the first failure is retryable. */
export async function retryOnce<T>(operation: () => Promise<T>): Promise<T> {
  try {
    return await operation();
  } catch (error) {
    if (!isRetryableError(error)) throw error;
    return operation();
  }
}
