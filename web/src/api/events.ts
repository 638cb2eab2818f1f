// Subscriptions to the core's events; each handler gets the payload alone.

import { currentShell } from "./commands";
import type {
  DownloadProgressEvent,
  EngineStatusEvent,
  InstallProgress,
  TtsProgressEvent,
  TtsStateEvent,
} from "./types";

export interface EventMap {
  "tts://state": TtsStateEvent;
  "tts://progress": TtsProgressEvent;
  "engine://status": EngineStatusEvent;
  "engine://bootstrap": InstallProgress;
  "engine://kernel": InstallProgress;
  "model://download": DownloadProgressEvent;
}

export type EventName = keyof EventMap;

/** Subscribes to one event; resolves to the function that ends the subscription. */
export function subscribe<E extends EventName>(
  event: E,
  handler: (payload: EventMap[E]) => void,
): Promise<() => void> {
  return currentShell().listen<EventMap[E]>(event, handler);
}

type Handler<E extends EventName> = (payload: EventMap[E]) => void;

export const onTtsState = (handler: Handler<"tts://state">) => subscribe("tts://state", handler);
export const onTtsProgress = (handler: Handler<"tts://progress">) =>
  subscribe("tts://progress", handler);
export const onEngineStatus = (handler: Handler<"engine://status">) =>
  subscribe("engine://status", handler);
export const onEngineBootstrap = (handler: Handler<"engine://bootstrap">) =>
  subscribe("engine://bootstrap", handler);
export const onEngineKernel = (handler: Handler<"engine://kernel">) =>
  subscribe("engine://kernel", handler);
export const onModelDownload = (handler: Handler<"model://download">) =>
  subscribe("model://download", handler);
