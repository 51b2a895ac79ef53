// What pages, components and stores use of the core: the generated command wrappers, records and
// event subscription (commands.generated.ts), the error helpers and the shell's plug-in commands.
// Commands are called through the generated wrappers only, so that the type checker holds every
// call to what the core declares.

export { DESKTOP_REQUIRED, isDesktop, type ShellEvent, type UnlistenFn } from './bridge';
export * from './errors';
export * from './commands.generated';
export * from './plugins';
