// Finds which of the web view's own Web Crypto calls end the web process, and from which input
// size. Not a test: run it by hand when the web engine changes, and keep native.ts in line.
//   NEMBROOK_PROGRAM=$PWD/build/src/main/nembrook-desktop-linux \
//     bash scripts/with-display.sh node tests/e2e/lib/probe-webcrypto.mjs ["Ed25519 verify" ...]
import { startApp, startEnvironment } from "./harness.mjs";

const OPS = {
  "AES-GCM encrypt": `const k = await crypto.subtle.importKey("raw", new Uint8Array(32), "AES-GCM", false, ["encrypt"]);
     await crypto.subtle.encrypt({ name: "AES-GCM", iv: new Uint8Array(12), additionalData: new Uint8Array(40) }, k, data);`,
  "AES-GCM decrypt": `const k = await crypto.subtle.importKey("raw", new Uint8Array(32), "AES-GCM", false, ["encrypt", "decrypt"]);
     const p = { name: "AES-GCM", iv: new Uint8Array(12), additionalData: new Uint8Array(40) };
     await crypto.subtle.decrypt(p, k, await crypto.subtle.encrypt(p, k, data));`,
  "Ed25519 sign": `const k = await crypto.subtle.generateKey({ name: "Ed25519" }, false, ["sign", "verify"]);
     await crypto.subtle.sign({ name: "Ed25519" }, k.privateKey, data);`,
  "Ed25519 verify": `const k = await crypto.subtle.generateKey({ name: "Ed25519" }, false, ["sign", "verify"]);
     await crypto.subtle.verify({ name: "Ed25519" }, k.publicKey, new Uint8Array(64), data);`,
  "SHA-512 digest": `await crypto.subtle.digest("SHA-512", data);`,
};
const KIB = 1024;
const SIZES = [KIB, 16 * KIB, 32 * KIB, 60 * KIB, 65000, 65535, 65536, 66000, 128 * KIB, 1024 * KIB, 10 * 1024 * KIB, 40 * 1024 * KIB];

let env = await startEnvironment();
let app = await startApp(env);
const ended = () => (app.driver.stderr.match(/web process ended/g) ?? []).length;
// The automation session does not outlive the web process, and a program left behind would
// take the next start over: a fresh program on a fresh display and bus each time.
async function restart() {
  await app.stop();
  await env.stop();
  env = await startEnvironment();
  app = await startApp(env, { timeoutMs: 60000 });
}

/** "ok", "error: ..." (the call refused) or "ENDED" (the web process died). */
async function probe(op, size) {
  const before = ended();
  let result;
  try {
    result = await app.executeAsync(
      `const done = arguments[arguments.length - 1];
       (async () => {
         const data = new Uint8Array(${size});
         for (let i = 0; i < data.length; i++) data[i] = i * 31;
         const t = performance.now();
         ${OPS[op]}
         return "ok " + (performance.now() - t).toFixed(1) + " ms";
       })().then(done, (e) => done("error: " + e));`,
    );
  } catch (e) {
    result = `driver: ${String(e.message).slice(0, 80)}`;
  }
  await new Promise((r) => setTimeout(r, 300));
  if (ended() > before) {
    await restart();
    return "ENDED";
  }
  if (result.startsWith("driver:")) await restart();
  return result;
}

try {
  const only = process.argv.slice(2);
  for (const op of Object.keys(OPS).filter((o) => !only.length || only.includes(o))) {
    let lastOk = 0;
    let firstEnd = null;
    for (const size of SIZES) {
      const r = await probe(op, size);
      console.log(`${op.padEnd(16)} ${String(size).padStart(9)} B: ${r}`);
      if (r === "ENDED") {
        firstEnd = size;
        break;
      }
      if (r.startsWith("ok")) lastOk = size;
    }
    // Narrow the limit down to the byte.
    if (firstEnd !== null) {
      let [lo, hi] = [lastOk, firstEnd];
      while (hi - lo > 1) {
        const mid = (lo + hi) >> 1;
        if ((await probe(op, mid)) === "ENDED") hi = mid;
        else lo = mid;
      }
      console.log(`${op}: fine up to ${lo} bytes, ends the web process from ${hi} bytes`);
    } else console.log(`${op}: fine at every size probed`);
  }
} finally {
  await app.stop();
  await env.stop();
}
