// Answers of the fake model endpoint (lanternix-fake-backend's "/fake/model/..." routes): the
// events of a streamed answer and the body of an answer without streaming, as the model's
// responses interface writes them.

let seq = 0;
const event = (type, fields) => JSON.stringify({ type, sequence_number: seq++, ...fields });

export const response = (id, output, outputText, status = 'completed') => ({
  id,
  object: 'response',
  created_at: 1741476542,
  status,
  error: null,
  instructions: null,
  model: 'gpt-4o-mini',
  output,
  temperature: 1.0,
  tools: [],
  ...(outputText === undefined ? {} : { output_text: outputText }),
  usage: { input_tokens: 10, input_tokens_details: { cached_tokens: 0 }, output_tokens: 5, output_tokens_details: { reasoning_tokens: 0 }, total_tokens: 15 },
  metadata: {}
});

export const messageItem = (text) => ({
  id: 'msg_1',
  type: 'message',
  status: 'completed',
  role: 'assistant',
  content: [{ type: 'output_text', text, annotations: [] }]
});

export const functionCall = (callId, name, args) => ({
  id: `fc_${callId}`,
  type: 'function_call',
  status: 'completed',
  call_id: callId,
  name,
  arguments: JSON.stringify(args)
});

/** A streamed answer that writes `pieces` one by one. */
export function textStream(pieces, responseId = `resp_${seq}`) {
  const text = pieces.join('');
  return [
    event('response.created', { response: response(responseId, [], undefined, 'in_progress') }),
    ...pieces.map((delta) => event('response.output_text.delta', { item_id: 'msg_1', output_index: 0, content_index: 0, delta })),
    event('response.output_text.done', { item_id: 'msg_1', output_index: 0, content_index: 0, text }),
    event('response.completed', { response: response(responseId, [messageItem(text)], text) }),
    '[DONE]'
  ];
}

/** A streamed answer that only asks for one tool call. */
export function toolCallStream(callId, name, args, responseId = `resp_${seq}`) {
  const item = functionCall(callId, name, args);
  return [
    event('response.created', { response: response(responseId, [], undefined, 'in_progress') }),
    event('response.output_item.added', { output_index: 0, item: { ...item, arguments: '', status: 'in_progress' } }),
    event('response.function_call_arguments.done', { item_id: item.id, output_index: 0, arguments: item.arguments }),
    event('response.output_item.done', { output_index: 0, item }),
    event('response.completed', { response: response(responseId, [item]) }),
    '[DONE]'
  ];
}

async function post(baseUrl, path, body) {
  const answer = await fetch(`${baseUrl}${path}`, { method: 'POST', body: JSON.stringify(body) });
  if (!answer.ok) throw new Error(`${path} refused the script: ${answer.status}`);
}

/**
 * Adds a streamed answer (events, each after `pauseMs`) or a failing one ({status, body}). With
 * `gate`, its first event waits until that gate opens (`openGate`); with `gates` (a name or null
 * per event), each event with a name waits for its own gate, the events before it sent meanwhile.
 */
export const scriptStreamed = (baseUrl, script) => post(baseUrl, '/fake/model/streamed', script);

/** Opens the gate `name`: the events held by it go on. */
export async function openGate(baseUrl, name) {
  const answer = await fetch(`${baseUrl}/fake/gates/open`, { method: 'POST', body: name });
  if (!answer.ok) throw new Error(`the gate ${name} did not open: ${answer.status}`);
}
/** Adds an answer to a request without streaming. */
export const scriptPlain = (baseUrl, body, status = 200) => post(baseUrl, '/fake/model/plain', { status, body });
