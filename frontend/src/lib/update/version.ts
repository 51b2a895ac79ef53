// The version this interface was built with (the application's version, which the build keeps equal
// to the package's): what the About tab shows when the shell cannot be asked.
import { version } from '../../../package.json';

export const BUILT_VERSION: string = version;
