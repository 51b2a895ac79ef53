// Hands the interface's analytics events to the core, which buffers them and sends them in batches.
// Nothing here is awaited by a caller, and every failure is logged at debug level and dropped.

import { flushAnalytics, trackEvent } from '$lib/ipc';
import { setAnalyticsRecorder, type AnalyticsProperties } from './track';

/** The command argument of one event: the properties travel as JSON text, null when none were given. */
export function trackRequest(eventName: string, properties?: AnalyticsProperties) {
  return { request: { eventName, properties: properties === undefined ? null : JSON.stringify(properties) } };
}

export function recordInCore(eventName: string, properties?: AnalyticsProperties): void {
  trackEvent(trackRequest(eventName, properties)).catch((error: unknown) => {
    console.debug('[Analytics] track_event failed (non-critical):', error);
  });
}

/** Asks the core to send what it holds; a failure is swallowed. */
export async function flush(): Promise<void> {
  try {
    await flushAnalytics();
  } catch (error) {
    console.debug('[Analytics] flush_analytics failed (non-critical):', error);
  }
}

/** Makes the shared tracker send to the core from now on. */
export function installCoreRecorder(): void {
  setAnalyticsRecorder(recordInCore);
}
