import type { TranslationShape } from '../types';
import type { en } from './en';

export const ru: TranslationShape<typeof en> = {};
