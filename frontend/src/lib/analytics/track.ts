// The seam through which views and stores report analytics events. It does nothing until a
// recorder is installed; recording never blocks or fails the caller's action.

export type AnalyticsProperties = Readonly<Record<string, string | number | boolean | null>>;
export type AnalyticsRecorder = (eventName: string, properties?: AnalyticsProperties) => void;

let recorder: AnalyticsRecorder = () => {};

/** Installs the recorder that receives every event from now on; answers the previous one. */
export function setAnalyticsRecorder(next: AnalyticsRecorder): AnalyticsRecorder {
  const previous = recorder;
  recorder = next;
  return previous;
}

export const tracker = {
  /** Hands the event to the recorder and returns at once; a failure is logged at debug level. */
  track(eventName: string, properties?: AnalyticsProperties): void {
    try {
      recorder(eventName, properties);
    } catch (error) {
      console.debug('[Analytics] track_event failed (non-critical):', error);
    }
  }
};
