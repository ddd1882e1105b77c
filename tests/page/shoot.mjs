// Quick look: node shoot.mjs OUT.png WIDTH HEIGHT (state from STATE_JSON env).
import { startBrowser, stopBrowser, open } from './harness.mjs';
const [out, w, h] = process.argv.slice(2);
await startBrowser();
const t = await open({ size: { width: +w, height: +h }, state: JSON.parse(process.env.STATE_JSON) });
await t.page.waitForTimeout(300);
await t.page.screenshot({ path: out });
console.log(JSON.stringify(t.errors.map(String)), JSON.stringify(t.requests));
await stopBrowser();
