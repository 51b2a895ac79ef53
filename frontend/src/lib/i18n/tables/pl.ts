import type { TranslationShape } from '../types';
import type { en } from './en';

export const pl: TranslationShape<typeof en> = {};
