// A TCP relay between the program and a service on loopback, to play a bad road.
//
//   const relay = await startRelay({ port: service.port })
//       relay.port: where the program connects instead of the service.
//   relay.pass()     bytes flow both ways; connections held by a silence flow on from where they stopped
//   relay.silent()   nothing is forwarded and nothing closed (no FIN, no RST); new connections are
//                    accepted and held: a road that just stops
//   relay.cut()      the connections of now (the held ones among them) stay dead for good; new ones pass
//   relay.reset()    every connection of now is reset
//   relay.opened: connections accepted so far; relay.close(): ends it all
import net from "node:net";

export async function startRelay({ host = "127.0.0.1", port }) {
  let mode = "pass";
  const links = new Set();
  let opened = 0;

  // One client connection and its way to the service. A silent link keeps what arrives, in order,
  // to pass it on when the road comes back; a dead one ends only with the relay.
  const END = Symbol("end");
  class Link {
    constructor(client) {
      this.client = client;
      this.upstream = null;
      this.dead = false;
      this.held = { up: [], down: [] };
      // An end is passed on in its place behind the bytes before it, as the road would.
      client.on("data", (d) => this.forward("up", d));
      client.on("end", () => this.forward("up", END));
      client.on("error", () => this.forward("up", END));
      if (mode === "pass") this.connect();
    }
    connect() {
      if (this.upstream || this.dead) return;
      const up = net.connect({ host, port, allowHalfOpen: true });
      this.upstream = up;
      up.on("data", (d) => this.forward("down", d));
      up.on("end", () => this.forward("down", END));
      up.on("error", () => this.forward("down", END));
      up.on("connect", () => this.flush());
    }
    forward(direction, data) {
      if (this.dead) return;
      this.held[direction].push(data);
      this.flush();
    }
    flush() {
      if (this.dead || mode !== "pass") return;
      if (!this.upstream) return this.connect();
      if (this.upstream.connecting) return;
      for (const [direction, out] of [
        ["up", this.upstream],
        ["down", this.client],
      ]) {
        for (const d of this.held[direction].splice(0)) {
          if (d === END) out.end();
          else if (out.writable) out.write(d);
        }
      }
      if (this.client.writableEnded && this.upstream.writableEnded) this.drop();
    }
    kill() {
      // Dead, not closed: the program sees neither data nor an end on it.
      this.dead = true;
      this.held = { up: [], down: [] };
      this.upstream?.destroy();
      this.upstream = null;
    }
    drop() {
      links.delete(this);
      this.client.destroy();
      this.upstream?.destroy();
    }
    reset() {
      links.delete(this);
      this.client.resetAndDestroy();
      this.upstream?.destroy();
    }
  }

  const server = net.createServer({ allowHalfOpen: true }, (client) => {
    opened++;
    links.add(new Link(client));
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });

  return {
    port: server.address().port,
    get opened() {
      return opened;
    },
    get live() {
      return [...links].filter((l) => !l.dead).length;
    },
    pass() {
      mode = "pass";
      for (const l of links) l.flush();
    },
    silent() {
      mode = "silent";
    },
    cut() {
      for (const l of links) l.kill();
      mode = "pass";
    },
    reset() {
      for (const l of [...links]) l.reset();
    },
    async close() {
      for (const l of [...links]) l.drop();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}
