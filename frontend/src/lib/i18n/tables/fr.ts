import type { TranslationShape } from '../types';
import type { en } from './en';

export const fr: TranslationShape<typeof en> = {};
