import type { HandleClientError } from '@sveltejs/kit';
import { installCoreRecorder } from '$lib/analytics/core';

// Analytics events go to the core from the first one on (the start of the session).
installCoreRecorder();

// Failures the router catches (an unknown path, a failing load) reach the console as well as the
// error page.
export const handleError: HandleClientError = ({ error, status, message }) => {
  console.error(`[Router] ${status} ${message}`, error);
  return { message };
};
