// Suggestions in Pipkin's answers: fenced blocks whose info word names what they change. They are
// read from the text each time it is shown and never stored; only their state is the core's.

export type SuggestionType = 'system-prompt' | 'parameters' | 'metadata';

export interface SuggestionValues {
  systemPrompt?: string;
  model?: string;
  temperature?: number;
  maxTokens?: number;
  name?: string;
  description?: string;
}

export interface Suggestion {
  type: SuggestionType;
  content: string;
  parsed?: SuggestionValues;
  messageId: string;
  startIndex: number;
  endIndex: number;
}

export type SuggestionChanges = SuggestionValues;

const INFO_TYPES: Record<string, SuggestionType> = {
  'suggested-system-prompt': 'system-prompt',
  'suggested-parameters': 'parameters',
  'suggested-metadata': 'metadata'
};

// A backtick fence ends at the next three backticks, a tilde fence at the next three tildes.
const FENCE = /(```|~~~)([A-Za-z0-9_][A-Za-z0-9_-]*)?[ \t]*\n([\s\S]*?)\1/g;

function readObject(body: string, what: string): Record<string, unknown> | undefined {
  try {
    const value: unknown = JSON.parse(body);
    if (value && typeof value === 'object' && !Array.isArray(value)) return value as Record<string, unknown>;
    throw new Error('not an object');
  } catch (error) {
    console.error(`Failed to parse ${what} suggestion:`, error);
    return undefined;
  }
}

export function parseSuggestions(text: string, messageId: string): Suggestion[] {
  const out: Suggestion[] = [];
  for (const match of text.matchAll(FENCE)) {
    const type = INFO_TYPES[(match[2] ?? '').toLowerCase()];
    if (!type) continue;
    const content = match[3].trim();
    const suggestion: Suggestion = {
      type,
      content,
      messageId,
      startIndex: match.index,
      endIndex: match.index + match[0].length
    };
    if (type === 'system-prompt') {
      suggestion.parsed = { systemPrompt: content };
    } else if (type === 'parameters') {
      const body = readObject(content, 'parameters');
      if (body) {
        const parsed: SuggestionValues = {};
        if (typeof body.model === 'string') parsed.model = body.model;
        if (typeof body.temperature === 'number') parsed.temperature = body.temperature;
        if (typeof body.max_tokens === 'number') parsed.maxTokens = body.max_tokens;
        suggestion.parsed = parsed;
      }
    } else {
      const body = readObject(content, 'metadata');
      if (body) {
        const parsed: SuggestionValues = {};
        if (typeof body.name === 'string') parsed.name = body.name;
        if (typeof body.description === 'string') parsed.description = body.description;
        suggestion.parsed = parsed;
      }
    }
    out.push(suggestion);
  }
  return out;
}

export interface ApplyRules {
  /** The assistant's prompt is its author's (a subscribed install): a suggested prompt cannot fill it. */
  promptLocked?: boolean;
}

/** Whether the suggestion may be applied to the editor's form at all. */
export function canApply(suggestion: Suggestion, rules: ApplyRules = {}): boolean {
  return !(rules.promptLocked && suggestion.type === 'system-prompt');
}

/** The changes a suggestion makes to the editor's form; none without readable values. */
export function applySuggestion(suggestion: Suggestion, rules: ApplyRules = {}): SuggestionChanges {
  if (!canApply(suggestion, rules)) return {};
  const parsed = suggestion.parsed;
  if (!parsed) {
    console.warn('Cannot apply suggestion without parsed data');
    return {};
  }
  switch (suggestion.type) {
    case 'system-prompt':
      return parsed.systemPrompt === undefined ? {} : { systemPrompt: parsed.systemPrompt };
    case 'parameters': {
      const changes: SuggestionChanges = {};
      if (parsed.model !== undefined) changes.model = parsed.model;
      if (parsed.temperature !== undefined) changes.temperature = parsed.temperature;
      if (parsed.maxTokens !== undefined) changes.maxTokens = parsed.maxTokens;
      return changes;
    }
    case 'metadata': {
      const changes: SuggestionChanges = {};
      if (parsed.name !== undefined) changes.name = parsed.name;
      if (parsed.description !== undefined) changes.description = parsed.description;
      return changes;
    }
  }
}

export function suggestionTypeLabel(type: string): string {
  switch (type) {
    case 'system-prompt':
      return 'System Prompt';
    case 'parameters':
      return 'Parameters';
    case 'metadata':
      return 'Metadata';
    default:
      return 'Suggestion';
  }
}
