import { describe, expect, it } from 'vitest';
import { errorSummary, explainError } from './explain';

const fail = (type: string, message: string, extra: Record<string, unknown> = {}) => ({ type, data: { message, ...extra } });

describe('a failure in the user’s words', () => {
  // failure -> the short text, and whether the core's text stays as the details
  it.each([
    [
      'an unreachable server',
      fail('Network', 'Network request failed: Middleware request failed: error sending request for url (http://127.0.0.1:9/v1/responses). Please check your internet connection.', { retryable: true }),
      "Can't reach the server — check your connection",
      true
    ],
    ['a refused request', fail('Network', 'HTTP error 400: {"error":{"message":"bad"}}', { retryable: false }), 'The server refused the request', true],
    // The keychain locked or silent: neither the user's data nor a matter of permissions.
    [
      'a locked keychain',
      fail('Storage', 'Keychain access failed: Failed to retrieve access token: Couldn\'t access platform secure storage: the keychain is locked (the item is in a locked collection). The system keychain is locked: the stored sign-in signs nobody in until it is unlocked.'),
      'The system keychain is locked — unlock it to use the stored sign-in',
      true
    ],
    [
      'a keychain that did not answer',
      fail('Storage', 'Keychain access failed: the system keychain did not answer within 3000 ms. The stored sign-in signs nobody in until the system keychain answers.'),
      'The system keychain did not answer — nobody is signed in until it does',
      true
    ],
    // A request that may have been carried out: not to be sent again blindly, whatever happened.
    [
      'a subscription the server may have made before its time-out',
      fail('Network', 'Network request failed: error sending request for url (https://api.lanternix.app/api/v1/marketplace/browse/mkt_1/subscribe): the server took too long: no answer within 30 seconds. The server may have carried out the request before it failed, so it was not sent again: check whether it did before trying again.', { retryable: false }),
      'The server did not confirm the request; it may have been carried out — check before you try again',
      true
    ],
    [
      'a registration the server may have made',
      fail('Network', 'Registration may have succeeded: HTTP error 503: busy. The account may exist: sign in with this e-mail address before registering again.', { retryable: false }),
      'The account may have been created — try signing in with this address before you register again',
      true
    ],
    ['a server in trouble', fail('Network', 'HTTP error 503: busy', { retryable: false }), 'The server has a problem — please try again later', true],
    // A server reached and then too slow: the whole-request limit of an ordinary call, no answer
    // head for a streamed one, a stream silent for its idle limit. A connection that could not be
    // made in time is still unreachable.
    [
      'an ordinary call past its time limit',
      fail('Network', 'Network request failed: Middleware request failed: error sending request for url (https://api.lanternix.app/api/v1/usage/limits): the server took too long: no answer within 30 seconds. Please try again.', { retryable: true }),
      'The server took too long to answer — try again',
      true
    ],
    [
      'an ordinary answer whose body never ended',
      fail('Network', 'Network request failed: Failed to read response body: error reading response body: the server took too long: the answer did not end within 30 seconds. Please try again.', { retryable: true }),
      'The server took too long to answer — try again',
      true
    ],
    [
      'a streamed answer without a head',
      'Stream error: Network request failed: Request failed: error sending request for url (http://127.0.0.1:9/v1/responses): the server took too long: no answer within 30 seconds',
      'The server took too long to answer — try again',
      true
    ],
    [
      'a model silent for 30 seconds',
      'Stream error: Transport error: error reading response body: the server took too long: no data received for 30 seconds',
      'The server took too long to answer — try again',
      true
    ],
    [
      'a connection not made in time',
      fail('Network', 'Network request failed: Middleware request failed: error sending request for url (https://api.lanternix.app/api/v1/usage/limits): Connection timed out after 30001 milliseconds. Please check your internet connection.', { retryable: true }),
      "Can't reach the server — check your connection",
      true
    ],
    // A server reached and then gone (reset, or closed with no answer): failing, not out of reach.
    [
      'a server that reset the connection',
      fail('Network', 'Network request failed: Middleware request failed: error sending request for url (https://api.lanternix.app/api/v1/usage/limits): the server closed the connection: Recv failure: Connection reset by peer. Please try again.', { retryable: true }),
      'The server has a problem — please try again later',
      true
    ],
    [
      'a server that closed the connection unanswered',
      fail('Network', 'Network request failed: Middleware request failed: error sending request for url (https://api.lanternix.app/api/v1/usage/limits): the server closed the connection: Empty reply from server. Please try again.', { retryable: true }),
      'The server has a problem — please try again later',
      true
    ],
    [
      'a streamed answer cut by the server',
      'Stream error: Transport error: error reading response body: the server closed the connection: transfer closed with outstanding read data remaining',
      'The answer was interrupted — please try again',
      true
    ],
    [
      'a streamed answer that ended before its completion',
      fail('Internal', 'Stream error: the server closed the connection: the stream ended before the answer was complete'),
      'The answer was interrupted — please try again',
      true
    ],
    // An answer that came and could not be read: the server's trouble, never the connection.
    [
      'a backend answer that is not JSON',
      fail('Network', 'Network request failed: Failed to deserialize JSON response: expected value at line 1 column 1; the server sent an answer that could not be read. Please try again.', { retryable: true }),
      'The server has a problem — please try again later',
      true
    ],
    [
      'a stream event that cannot be read',
      fail('Internal', 'Stream error: the server sent an answer that could not be read: unknown variant `response.reasoning.delta`, expected one of `response.created` at line 1 column 40'),
      'The server has a problem — please try again later',
      true
    ],
    ['a broken stream', fail('Network', 'Stream error: unexpected end of stream', { retryable: true }), 'The answer was interrupted — please try again', true],
    [
      'an answer that never ended',
      'Stream error: Transport error: error reading response body: operation timed out: the streamed answer did not end within the limit of 1 hour',
      'The answer took too long and was stopped — please try again',
      true
    ],
    [
      'an answer too large',
      fail('Internal', 'API error: the server sent too much: the response body exceeds the limit of 16 MiB'),
      'The server sent more than the app accepts — a fault on its side',
      true
    ],
    [
      'a stream too large',
      'Stream error: the server sent too much: an event-stream line exceeds the limit of 16 MiB',
      'The server sent more than the app accepts — a fault on its side',
      true
    ],
    [
      'a file that is no export',
      fail('Validation', 'YAML parsing failed: not a Lanternix export: missing field `lanternix_version` in struct LanternixExport at line 1 column 1', { field: 'content' }),
      'This file is not a Lanternix export',
      true
    ],
    ['a name too long', fail('Validation', 'Invalid length for name: expected between 1 and 100, got 120', { field: 'name' }), "The assistant's name can be at most 100 bytes (accented and non-Latin letters take 2 or more)", true],
    ['a prompt too long', fail('Validation', 'Invalid length for system_prompt: expected at most 4000, got 4100', { field: 'system_prompt' }), 'The system prompt can be at most 4000 bytes (accented and non-Latin letters take 2 or more)', true],
    ['an empty title', fail('Validation', 'Invalid input for title: Title cannot be empty', { field: 'title' }), "The title can't be empty", true],
    // Refusals name the key the command was sent: the default prompt's `prompt`, a new prompt's `initialContent`.
    ['a default prompt too long', fail('Validation', 'Invalid length for prompt: expected at most 100000, got 100001', { field: 'prompt' }), 'The system prompt can be at most 100000 bytes (accented and non-Latin letters take 2 or more)', true],
    ['an empty first version', fail('Validation', 'Invalid input for initialContent: Prompt content cannot be empty', { field: 'initialContent' }), "The message can't be empty", true],
    ['a rule of the core', fail('Validation', "Assistant name 'Alpha' already exists", { field: null }), "Assistant name 'Alpha' already exists", false],
    ['a signed-out call', fail('Unauthorized', 'User not authenticated'), 'Please sign in first', true],
    ['a storage failure', fail('Storage', 'database locked'), "Your data couldn't be read or saved", true],
    ['an error code of the service', fail('ApiError', 'You already rated this assistant', { code: 'ALREADY_RATED', status: 409 }), 'You already rated this assistant', false],
    ['a text of the shell', 'forbidden path', 'forbidden path', false],
    ['a text carrying a core failure', 'Stream error: Network request failed: timed out', "Can't reach the server — check your connection", true],
    ['an error of the interface', new Error('This application requires the desktop version.'), 'This application requires the desktop version.', false],
    ['something without a message', { odd: true }, 'Something went wrong', false]
  ])('%s', (_, failure, shown, detailed) => {
    const explained = explainError(failure);
    expect(errorSummary(failure, 'en')).toBe(shown);
    expect(explained.details !== null).toBe(detailed);
    if (detailed) expect(explained.details).toBe(typeof failure === 'string' ? failure : (failure as { data: { message: string } }).data.message);
  });

  it.each([
    ['invalid command message: a text holds a NUL character (\\u0000) at line 1 column 7122', 'invalid command message: a text holds a NUL character (\\u0000)'],
    ['invalid command message: longer than the limit of 16777216 bytes', 'invalid command message: longer than the limit of 16777216 bytes'],
    ['invalid command message', 'invalid command message']
  ])('tells the refusal "%s" of a message the page sent without a place in that message', (text, details) => {
    expect(errorSummary(text, 'en')).toBe("This text holds a character that can't be sent (a NUL character or a broken one)");
    expect(explainError(text).details).toBe(details);
  });

  it('says a server took too long in every language, apart from one that cannot be reached', () => {
    const slow = 'Stream error: Transport error: error reading response body: the server took too long: no data received for 30 seconds';
    const offline = fail('Network', 'Network request failed: refused', { retryable: true });
    const expected: Record<string, string> = {
      en: 'The server took too long to answer — try again',
      pl: 'Serwer zbyt długo nie odpowiadał — spróbuj ponownie',
      de: 'Der Server hat zu lange nicht geantwortet – bitte versuchen Sie es erneut',
      ru: 'Сервер слишком долго не отвечал — попробуйте ещё раз',
      fr: 'Le serveur a mis trop de temps à répondre — réessayez',
      uk: 'Сервер надто довго не відповідав — спробуйте ще раз'
    };
    for (const [language, text] of Object.entries(expected)) {
      expect(errorSummary(slow, language)).toBe(text);
      expect(errorSummary(offline, language)).not.toBe(text);
    }
  });

  it('speaks the interface’s language', () => {
    const offline = fail('Network', 'Network request failed: refused', { retryable: true });
    expect(errorSummary(offline, 'de')).toBe('Der Server ist nicht erreichbar – prüfen Sie Ihre Verbindung');
    expect(errorSummary(fail('Validation', 'Invalid length for name: expected between 1 and 100, got 101'), 'fr')).toBe(
      "Le nom de l'assistant ne peut pas dépasser 100 octets (les lettres accentuées et non latines en prennent 2 ou plus)"
    );
  });
});
