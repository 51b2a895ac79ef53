export * from './bridge';
export * from './errors';
export * from './types';
export * from './commands';
export * from './events';
export * from './plugins';
