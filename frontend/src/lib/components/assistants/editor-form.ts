// The editor's form: filled from an assistant record, compared with it, and turned into the
// update the core receives. Prompt and flow links are never sent, so a save keeps them.

import { DEFAULT_MODEL_LIMITS, MODEL_LIMITS, type AssistantResponse, type UpdateAssistantArgs } from '$lib/ipc';

export type ContextStrategyType = 'sliding_window' | 'ai_summarization' | 'none';

export interface EditorForm {
  name: string;
  description: string;
  systemPrompt: string;
  model: string;
  temperature: number;
  maxTokens: number;
  enableContextInjection: boolean;
  enableWebSearch: boolean;
  contextStrategy: ContextStrategyType;
}

export const DEFAULT_MODEL = 'gpt-4o-mini';
export const DEFAULT_TEMPERATURE = 0.7;
export const DEFAULT_MAX_TOKENS = 2048;

export const MODEL_CHOICES: readonly { value: string; label: string }[] = [
  { value: 'gpt-4o', label: 'GPT-4o (Most Capable)' },
  { value: 'gpt-4o-mini', label: 'GPT-4o Mini (Fast & Efficient)' },
  { value: 'gpt-4-turbo', label: 'GPT-4 Turbo' },
  { value: 'gpt-4', label: 'GPT-4' },
  { value: 'gpt-3.5-turbo', label: 'GPT-3.5 Turbo' }
];

/** The label of a model value; one outside the list shows as itself. */
export function modelLabel(value: string): string {
  return MODEL_CHOICES.find((m) => m.value === value)?.label ?? value;
}

/**
 * The model's largest output in the core's table of models: the most tokens a chat asks it to write
 * (the core uses a larger setting as this bound).
 */
export function largestOutput(model: string): number {
  const name = model.toLowerCase();
  return (MODEL_LIMITS.find((row) => name.startsWith(row.prefix)) ?? DEFAULT_MODEL_LIMITS).output;
}

export function emptyForm(): EditorForm {
  return {
    name: '',
    description: '',
    systemPrompt: '',
    model: DEFAULT_MODEL,
    temperature: DEFAULT_TEMPERATURE,
    maxTokens: DEFAULT_MAX_TOKENS,
    enableContextInjection: true,
    enableWebSearch: false,
    contextStrategy: 'sliding_window'
  };
}

export function formFrom(assistant: AssistantResponse): EditorForm {
  return {
    name: assistant.name ?? '',
    description: assistant.description ?? '',
    systemPrompt: assistant.systemPrompt ?? '',
    model: assistant.model ?? DEFAULT_MODEL,
    temperature: assistant.temperature ?? DEFAULT_TEMPERATURE,
    maxTokens: assistant.maxTokens ?? DEFAULT_MAX_TOKENS,
    enableContextInjection: assistant.enableContextInjection ?? true,
    enableWebSearch: assistant.enableWebSearch ?? false,
    contextStrategy: assistant.contextStrategy?.strategy ?? 'sliding_window'
  };
}

/**
 * Whether the form differs from what it showed when it was filled from the assistant. A member the
 * assistant does not hold shows its default and counts as unchanged until the user changes it; a
 * save sends what the form shows, defaults included.
 */
export function isChanged(form: EditorForm, assistant: AssistantResponse): boolean {
  const filled = formFrom(assistant);
  return (Object.keys(filled) as (keyof EditorForm)[]).some((key) => form[key] !== filled[key]);
}

/**
 * The update for the core. A subscribed assistant's prompt is the author's: it is not sent, so the
 * core keeps the stored one.
 */
export function updateArgs(id: string, form: EditorForm, subscribed: boolean): UpdateAssistantArgs {
  return {
    id,
    name: form.name,
    description: form.description,
    model: form.model,
    systemPrompt: subscribed ? undefined : form.systemPrompt,
    temperature: form.temperature,
    maxTokens: form.maxTokens,
    enableContextInjection: form.enableContextInjection,
    enableWebSearch: form.enableWebSearch,
    contextStrategyType: form.contextStrategy
  };
}
