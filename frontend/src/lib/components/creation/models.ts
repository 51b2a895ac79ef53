// The models the advanced creation form offers, and the form's starting values.

export const MODELS = [
  { value: 'gpt-4o', label: 'GPT-4o (Most Capable)' },
  { value: 'gpt-4o-mini', label: 'GPT-4o Mini (Fast & Efficient)' },
  { value: 'gpt-4-turbo', label: 'GPT-4 Turbo' },
  { value: 'gpt-4', label: 'GPT-4' },
  { value: 'gpt-3.5-turbo', label: 'GPT-3.5 Turbo' }
] as const;

export interface AdvancedFormValues {
  name: string;
  description: string;
  systemPrompt: string;
  model: string;
  temperature: number;
  maxTokens: number;
}

export const defaultForm = (): AdvancedFormValues => ({
  name: '',
  description: '',
  systemPrompt: '',
  model: 'gpt-4o-mini',
  temperature: 0.7,
  maxTokens: 2048
});
