import { WebSocket as NodeWebSocket } from "ws";

// jsdom has no usable WebSocket towards a local server; use the real client.
(globalThis as any).WebSocket = NodeWebSocket;
