import { WebSocket as NodeWebSocket } from "ws";

// jsdom has no usable WebSocket towards a local server; use the real client.
(globalThis as any).WebSocket = NodeWebSocket;

// A loaded machine can take well over a second to draw a screen; findBy and waitFor wait longer
// than their one-second default so that load alone never fails a test.
import { configure } from "@testing-library/dom";
configure({ asyncUtilTimeout: 5000 });
