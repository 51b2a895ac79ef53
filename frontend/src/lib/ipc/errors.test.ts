import { describe, expect, it, vi } from 'vitest';
import { getApiErrorCode, getErrorMessage, isCommandError, isRetryableError, retryOnce } from './errors';

const network = (retryable: boolean) => ({ type: 'Network', data: { message: 'offline', retryable } });

describe('error text', () => {
  it.each([
    ['a plain text', 'Command plugin:fs|mkdir not allowed by ACL', 'Command plugin:fs|mkdir not allowed by ACL'],
    ['a CommandError', { type: 'NotFound', data: { message: 'Assistant not found', item: 'x' } }, 'Assistant not found'],
    ['an exception', new Error('boom'), 'boom'],
    ['an object without type and data', { message: 'looks like one' }, 'An unknown error occurred'],
    ['an object with type but no data', { type: 'Internal' }, 'An unknown error occurred'],
    ['null', null, 'An unknown error occurred'],
    ['a number', 42, 'An unknown error occurred']
  ])('%s', (_, error, text) => {
    expect(getErrorMessage(error)).toBe(text);
  });
});

describe('retryable test and API code', () => {
  it('retries only a Network error marked retryable', () => {
    expect(isRetryableError(network(true))).toBe(true);
    expect(isRetryableError(network(false))).toBe(false);
    expect(isRetryableError({ type: 'Internal', data: { message: 'x', retryable: true } })).toBe(false);
    expect(isRetryableError('Network')).toBe(false);
  });

  it('reads the code of an ApiError only', () => {
    expect(getApiErrorCode({ type: 'ApiError', data: { code: 'ALREADY_INSTALLED', message: 'm', status: 409 } })).toBe(
      'ALREADY_INSTALLED'
    );
    expect(getApiErrorCode({ type: 'Validation', data: { message: 'm', code: 'X' } })).toBeNull();
    expect(getApiErrorCode(new Error('ApiError'))).toBeNull();
    expect(isCommandError({ type: 'ApiError', data: null })).toBe(false);
  });

  it('runs an operation again exactly once after a retryable failure', async () => {
    const op = vi.fn().mockRejectedValueOnce(network(true)).mockRejectedValueOnce(network(true)).mockResolvedValue('ok');
    await expect(retryOnce(op)).rejects.toEqual(network(true));
    expect(op).toHaveBeenCalledTimes(2);

    const fine = vi.fn().mockRejectedValueOnce(network(true)).mockResolvedValue('ok');
    await expect(retryOnce(fine)).resolves.toBe('ok');

    const final = vi.fn().mockRejectedValue(network(false));
    await expect(retryOnce(final)).rejects.toEqual(network(false));
    expect(final).toHaveBeenCalledTimes(1);
  });
});
