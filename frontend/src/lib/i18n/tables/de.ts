import type { TranslationShape } from '../types';
import type { en } from './en';

export const de: TranslationShape<typeof en> = {};
