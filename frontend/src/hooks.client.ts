import type { HandleClientError } from '@sveltejs/kit';

// Failures the router catches (an unknown path, a failing load) reach the console as well as the
// error page.
export const handleError: HandleClientError = ({ error, status, message }) => {
  console.error(`[Router] ${status} ${message}`, error);
  return { message };
};
