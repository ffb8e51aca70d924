// Fake identity service for the web sign-in tests, mounted by cloud_fake.js under
// /oidc/: authorisation (signs the configured user in at once and redirects to the
// loopback redirect address), token (checks the PKCE verifier against the S256
// challenge, single-use codes) and user information. Settings come from the fixture
// "identity.json" and POST /__control/oidc {"user", "deny", "userinfoStatus", "plainTokens"}.
'use strict';

const crypto = require('crypto');

function b64url(buffer) {
  return Buffer.from(buffer).toString('base64').replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function makeOidc(fixture) {
  const config = () => fixture('identity.json') || {};
  const codes = new Map();
  const issued = new Map();  // access token -> user
  let control = {};

  function jwt(claims) {
    return [b64url(JSON.stringify({ alg: 'RS256', typ: 'JWT', kid: 'fake' })),
            b64url(JSON.stringify(claims)), b64url(crypto.randomBytes(32))].join('.');
  }
  function currentUser() { if (control.deny) return null; return control.user || (config().users || [])[0] || null; }
  function tokenError(error, description) {
    return [400, { error, error_description: description }];
  }

  // Answers [status, body] or null when the path is not ours; may set headers on res.
  function route(req, url, raw, res) {
    const p = url.pathname;
    const q = url.searchParams;
    const cfg = config();
    if (req.method === 'GET' && p === '/oidc/authorize') {
      const redirect = q.get('redirect_uri') || '';
      if (q.get('client_id') !== cfg.clientID) return [400, '<html>unknown client</html>'];
      if (!/^http:\/\/127\.0\.0\.1:\d+\//.test(redirect)) return [400, '<html>bad redirect</html>'];
      const to = new URL(redirect);
      to.searchParams.set('state', q.get('state') || '');
      const user = currentUser();
      if (q.get('response_type') !== 'code' || q.get('code_challenge_method') !== 'S256' ||
          !q.get('code_challenge') || q.get('prompt') !== 'login' || q.get('audience') !== cfg.audience) {
        to.searchParams.set('error', 'invalid_request');
      } else if (!user) {
        to.searchParams.set('error', 'access_denied');
      } else {
        const code = crypto.randomBytes(16).toString('hex');
        codes.set(code, { challenge: q.get('code_challenge'), redirect, client: q.get('client_id'), user });
        to.searchParams.set('code', code);
      }
      res.setHeader('Location', to.toString());
      return [302, '<html>redirecting</html>'];
    }
    if (req.method === 'POST' && p === '/oidc/oauth/token') {
      const form = new URLSearchParams(raw);
      const entry = codes.get(form.get('code'));
      codes.delete(form.get('code'));
      if (form.get('grant_type') !== 'authorization_code' || !entry) return tokenError('invalid_grant', 'unknown code');
      if (form.get('redirect_uri') !== entry.redirect || form.get('client_id') !== entry.client)
        return tokenError('invalid_grant', 'redirect or client mismatch');
      const verifier = form.get('code_verifier') || '';
      if (b64url(crypto.createHash('sha256').update(verifier).digest()) !== entry.challenge)
        return tokenError('invalid_grant', 'PKCE verification failed');
      const claims = { iss: `${cfg.issuer || ''}`, sub: entry.user.sub, aud: cfg.audience,
                       exp: Math.floor(Date.now() / 1000) + 3600 };
      if (entry.user.email && !entry.user.omitEmailClaim) claims.email = entry.user.email;
      const access = control.plainTokens ? crypto.randomBytes(16).toString('hex') : jwt(claims);
      issued.set(access, entry.user);
      return [200, { access_token: access, id_token: jwt({ ...claims, aud: cfg.clientID }), token_type: 'Bearer',
                     expires_in: 3600 }];
    }
    if (req.method === 'GET' && p === '/oidc/userinfo') {
      const user = issued.get((req.headers.authorization || '').replace(/^Bearer /, ''));
      if (!user) return [401, { error: 'invalid_token' }];
      if (control.userinfoStatus) return [control.userinfoStatus, { error: 'server_error' }];
      return [200, user.email ? { sub: user.sub, email: user.email } : { sub: user.sub }];
    }
    return null;
  }

  return {
    route,
    userForToken: (token) => issued.get(token) || null,
    setControl: (body) => { control = body || {}; },
    reset: () => { control = {}; codes.clear(); issued.clear(); },
  };
}

module.exports = { makeOidc };
