// The fake service's REST endpoints, answered from its in-memory state.
import crypto from "node:crypto";
import { errorBody, ownDevice, reply } from "./server.mjs";

const API = "/api/v1";

function session(service, user) {
  return {
    ...service.issueTokens(user),
    user_id: user.id,
    email: user.email,
    display_name: user.displayName,
    mfa_enabled: user.mfa,
  };
}

/** The REST endpoints; tests and later work add theirs with service.route(). */
export function installRoutes(service) {
  const add = (m, p, h, o) => service.route(m, p, h, o);
  const open = { auth: false };
  const userRecord = (u) => ({ id: u.id, email: u.email, display_name: u.displayName, mfa_enabled: u.mfa });

  add("POST", `${API}/auth/login`, ({ body }) => {
    const user = service.userByEmail(body.email);
    if (!user || user.password !== body.password) {
      return reply(401, errorBody("INVALID_CREDENTIALS", "Invalid email or password"));
    }
    if (!user.emailVerified) {
      return reply(403, errorBody("EMAIL_NOT_VERIFIED", "Please verify your email address before signing in."));
    }
    if (user.mfa) {
      const mfaToken = `mfa_${crypto.randomBytes(12).toString("hex")}`;
      service.mfaTokens.set(mfaToken, user.id);
      return { requires_mfa: true, mfa_token: mfaToken };
    }
    return session(service, user);
  }, open);

  add("POST", `${API}/auth/register`, ({ body }) => {
    if (!body.email || !body.password) return reply(400, errorBody("VALIDATION", "Email and password are required"));
    if (service.userByEmail(body.email)) return reply(409, errorBody("EMAIL_EXISTS", "An account with this email already exists"));
    const user = service.addUser({
      email: body.email,
      password: body.password,
      displayName: body.display_name ?? "",
      emailVerified: !service.requireEmailVerification,
    });
    if (service.requireEmailVerification) {
      const token = crypto.randomBytes(12).toString("hex");
      service.verifyTokens.set(token, user.id);
      user.verifyToken = token;
      return reply(201, { email_verification_required: true, message: "Check your inbox to verify your address." });
    }
    return reply(201, session(service, user));
  }, open);

  add("POST", `${API}/auth/refresh`, ({ body }) => {
    if (service.refusal) return reply(service.refusal.status, service.refusal.body);
    const entry = service.refreshTokens.get(body.refresh_token);
    if (!entry || !entry.valid) return reply(401, errorBody("INVALID_REFRESH_TOKEN", "Refresh token is invalid or expired"));
    const out = { access_token: service.signAccessToken(entry.userId) };
    if (service.rotateRefreshTokens) {
      entry.valid = false;
      out.refresh_token = service.issueRefreshToken(entry.userId);
    }
    return out;
  }, open);

  add("POST", `${API}/auth/logout`, ({ claims }) => {
    service.revokedJti.add(claims.jti);
  });

  add("GET", `${API}/auth/me`, ({ user }) => userRecord(user));
  add("PUT", `${API}/auth/me`, ({ user, body }) => {
    if (typeof body.display_name === "string") user.displayName = body.display_name;
    return userRecord(user);
  });

  add("POST", `${API}/auth/mfa/verify`, ({ body }) => {
    const userId = service.mfaTokens.get(body.mfa_token);
    const user = userId && service.users.get(userId);
    if (!user) return reply(401, errorBody("INVALID_MFA_TOKEN", "The sign-in attempt has expired. Sign in again."));
    if (body.code !== user.mfaCode) return reply(401, errorBody("INVALID_MFA_CODE", "Invalid verification code"));
    service.mfaTokens.delete(body.mfa_token);
    return session(service, user);
  }, open);
  add("POST", `${API}/auth/mfa/setup`, () => ({
    secret: "JBSWY3DPEHPK3PXP",
    qr_code_url: "otpauth://totp/Nembrook?secret=JBSWY3DPEHPK3PXP",
    backup_codes: ["11111111", "22222222"],
  }));
  add("POST", `${API}/auth/mfa/confirm`, ({ user, body }) => {
    if (body.code !== user.mfaCode) return reply(400, errorBody("INVALID_MFA_CODE", "Invalid verification code"));
    user.mfa = true;
    return { success: true };
  });
  add("POST", `${API}/auth/mfa/disable`, ({ user, body }) => {
    if (body.code !== user.mfaCode) return reply(400, errorBody("INVALID_MFA_CODE", "Invalid verification code"));
    user.mfa = false;
    return { success: true };
  });
  add("GET", `${API}/auth/mfa/status`, ({ user }) => ({ enabled: user.mfa }));
  add("POST", `${API}/auth/mfa/backup-codes/regenerate`, () => ({ backup_codes: ["33333333", "44444444"] }));

  add("POST", `${API}/auth/resend-verification`, ({ body }) => {
    const user = service.userByEmail(body.email);
    if (user && !user.emailVerified && !user.verifyToken) {
      user.verifyToken = crypto.randomBytes(12).toString("hex");
      service.verifyTokens.set(user.verifyToken, user.id);
    }
    return { message: "Verification email sent." };
  }, open);
  add("GET", `${API}/auth/verify-email`, ({ query }) => {
    const userId = service.verifyTokens.get(query.token);
    if (!userId) return reply(400, errorBody("INVALID_TOKEN", "This verification link is invalid or has expired"));
    service.verifyTokens.delete(query.token);
    service.users.get(userId).emailVerified = true;
    return { message: "Email verified." };
  }, open);

  add("POST", `${API}/auth/sso/check-domain`, () => ({ sso_enabled: false, provider: null, redirect_url: null }), open);
  add("POST", `${API}/auth/sso/exchange`, () => reply(400, errorBody("SSO_DISABLED", "Single sign-on is not set up")), open);
  add("GET", `${API}/auth/referral/code`, ({ user }) => ({
    code: `REF-${user.id}`,
    url: `https://example.invalid/r/REF-${user.id}`,
    total_referrals: 0,
    successful_referrals: 0,
  }));
  add("GET", `${API}/auth/referral/list`, () => ({ referrals: [] }));
  add("GET", `${API}/auth/referral/validate`, ({ query }) => ({ valid: String(query.code ?? "").startsWith("REF-") }));

  // notifications
  const mine = (user) => service.notifications.get(user.id) ?? [];
  add("GET", `${API}/admin/me/notifications`, ({ user, query }) => {
    const all = mine(user);
    const limit = Math.max(1, Number(query.limit ?? 20) || 20);
    const page = Math.max(1, Number(query.page ?? 1) || 1);
    return {
      notifications: all.slice((page - 1) * limit, page * limit),
      page,
      pages: Math.max(1, Math.ceil(all.length / limit)),
      total: all.length,
    };
  });
  add("GET", `${API}/admin/me/notifications/unread-count`, ({ user }) => ({
    count: mine(user).filter((n) => !n.read).length,
  }));
  add("POST", `${API}/admin/me/notifications/read-all`, ({ user }) => {
    for (const n of mine(user)) n.read = true;
    return { success: true };
  });
  add("POST", `${API}/admin/me/notifications/:id/read`, ({ user, params }) => {
    const n = mine(user).find((x) => String(x.id) === params.id);
    if (!n) return reply(404, errorBody("NOT_FOUND", "Notification not found"));
    n.read = true;
  });

  // devices; registration, removal and LAN peers are in sync-routes.mjs
  add("GET", `${API}/devices`, ({ user }) => ({
    devices: [...service.devices.values()]
      .filter((d) => d.user_id === user.id)
      .map(({ user_id, ...d }) => ({ ...d, is_online: service.wsClients.some((c) => c.deviceId === d.id) })),
  }));
  add("GET", `${API}/devices/:id/keys`, ({ user, params }) => {
    const d = ownDevice(service, user, params.id);
    if (!d) return reply(404, errorBody("NOT_FOUND", "Device not found"));
    return { identity_key_pub: d.identity_key_pub, signing_key_pub: d.signing_key_pub };
  });
  add("PUT", `${API}/devices/:id/keys`, ({ user, params, body }) => {
    const d = ownDevice(service, user, params.id);
    if (!d) return reply(404, errorBody("NOT_FOUND", "Device not found"));
    Object.assign(d, body);
    return { success: true };
  });

  // pins, shares, files
  add("POST", `${API}/sync/clips/:id/pin`, ({ params }) => void service.pins.add(params.id));
  add("DELETE", `${API}/sync/clips/:id/pin`, ({ params }) => void service.pins.delete(params.id));
  add("GET", `${API}/sync/share`, ({ user }) => [...service.shares.values()].filter((s) => s.user_id === user.id));
  add("DELETE", `${API}/sync/share/:token`, ({ params }) => {
    if (!service.shares.delete(params.token)) return reply(404, errorBody("NOT_FOUND", "Share not found"));
  });
  add("POST", `${API}/files/request-upload`, ({ user, body }) => {
    const id = `file-${service.nextId++}`;
    service.files.set(id, { id, user_id: user.id, filename: body.filename, size: body.size, confirmed: false });
    return { upload_url: `${service.url}/__upload/${id}`, file_id: id };
  });
  add("POST", `${API}/files/:id/confirm-upload`, ({ params }) => {
    const f = service.files.get(params.id);
    if (!f) return reply(404, errorBody("NOT_FOUND", "File not found"));
    f.confirmed = true;
  });
  add("GET", `${API}/files/storage-usage`, ({ user }) => {
    const files = [...service.files.values()].filter((f) => f.user_id === user.id && f.confirmed);
    return { used_bytes: files.reduce((a, f) => a + (f.size ?? 0), 0), file_count: files.length };
  });
  add("GET", `${API}/files/:id/download-url`, ({ params }) => {
    if (!service.files.has(params.id)) return reply(404, errorBody("NOT_FOUND", "File not found"));
    return { download_url: `${service.url}/__download/${params.id}` };
  });
  add("DELETE", `${API}/files/:id`, ({ params }) => {
    if (!service.files.delete(params.id)) return reply(404, errorBody("NOT_FOUND", "File not found"));
  });
}
