// The room service's own server SDK on the tokens of this project, for the room
// token tests. Usage:
//   node livekit_sdk_check.mjs SDK_DIR verify KEY SECRET TOKEN
//     prints the claims the SDK read as JSON; exits 1 with its reason when it refuses
//   node livekit_sdk_check.mjs SDK_DIR mint KEY SECRET IDENTITY ROOM TTL CAN_PUBLISH CAN_SUBSCRIBE
//     prints a token the SDK minted
import { createRequire } from 'node:module';
import path from 'node:path';

const [sdkDir, verb, key, secret, ...rest] = process.argv.slice(2);
const require = createRequire(path.resolve(sdkDir, 'package.json'));
const { AccessToken, TokenVerifier } = require('livekit-server-sdk');

try {
  if (verb === 'verify') {
    const claims = await new TokenVerifier(key, secret).verify(rest[0]);
    process.stdout.write(JSON.stringify(claims) + '\n');
  } else if (verb === 'mint') {
    const [identity, room, ttl, canPublish, canSubscribe] = rest;
    const token = new AccessToken(key, secret, { identity, ttl: Number(ttl) });
    token.addGrant({
      room,
      roomJoin: true,
      canPublish: canPublish === 'true',
      canSubscribe: canSubscribe === 'true',
    });
    process.stdout.write((await token.toJwt()) + '\n');
  } else {
    throw new Error(`unknown verb ${verb}`);
  }
} catch (e) {
  process.stdout.write(`refused: ${e.code ?? ''} ${e.message}\n`);
  process.exit(1);
}
