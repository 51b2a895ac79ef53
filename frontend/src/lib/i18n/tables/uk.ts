import type { TranslationShape } from '../types';
import type { en } from './en';

export const uk: TranslationShape<typeof en> = {};
