// Forge accounts: the hosts that matter to this repository, signing in and out, and the form that
// adds one. Tokens go to git's credential store through the back end; the token typed into the
// form lives only in that form's state and is gone when the form closes.
import { useEffect, useState } from "react";
import { accounts as readAccounts, checkAccount, connectAccount, disconnectAccount, errorText } from "../bridge/client";
import type { AccountDto } from "../bridge/records";
import { CheckIcon, RemoteIcon } from "../icons";
import { isCancelled } from "../bridge/jobs";
import { EmptyState } from "../primitives";
import { CancelRunning } from "../running";
import { AccountRepositoryList } from "./AccountRepositoryList";
import { ACCOUNT_HOST_KINDS, REPOSITORY_LISTING_KINDS, addressAfterKindChange, hostKind } from "./settingsModel";

export interface AccountsSettingsProps {
  path: string;
  onOpenRepository: (path: string) => void;
}

export function AccountsSettings({ path, onOpenRepository }: AccountsSettingsProps) {
  const [accounts, setAccounts] = useState<AccountDto[] | null>(null);
  const [adding, setAdding] = useState(false);
  const [browsing, setBrowsing] = useState<AccountDto | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [reads, setReads] = useState(0);

  useEffect(() => {
    let current = true;
    readAccounts(path).then(
      (answer) => {
        if (current) setAccounts(answer);
      },
      (failure) => {
        if (current) setError(errorText(failure));
      },
    );
    return () => {
      current = false;
    };
  }, [path, reads]);
  const readAgain = () => setReads((n) => n + 1);

  if (browsing) {
    return <AccountRepositoryList account={browsing} onBack={() => setBrowsing(null)} onCloned={onOpenRepository} />;
  }
  if (adding) {
    return (
      <AddAccountForm
        path={path}
        onBack={() => setAdding(false)}
        onStored={() => {
          setAdding(false);
          readAgain();
        }}
      />
    );
  }

  const signOut = (account: AccountDto) => {
    disconnectAccount(path, account.host).then(readAgain, (failure) => setError(errorText(failure)));
  };

  return (
    <div className="accounts-settings">
      <p className="settings-lead">
        Brisel uses whatever <code>git credential</code> already holds, so a host you push to is a host it can read.
        Adding one here stores it in the same place git does — not in a file of Brisel's own.
      </p>
      {error !== null && <p className="settings-error">{error}</p>}
      {accounts === null ? (
        <p className="settings-lead">Reading…</p>
      ) : accounts.length === 0 ? (
        <EmptyState title="No hosts yet">
          Add one, or open a repository with a remote on GitHub, GitLab, Bitbucket, Azure DevOps or Gitea and it will
          appear here.
        </EmptyState>
      ) : (
        <ul className="account-list">
          {accounts.map((account) => (
            <li key={account.host} className="account">
              <span className={`account-mark${account.connected ? " on" : ""}`} aria-hidden="true">
                {account.connected ? <CheckIcon size={14} /> : <RemoteIcon size={14} />}
              </span>
              <span className="account-text">
                <span className="account-host">{account.host}</span>
                <span className="account-what">
                  {account.connected ? (
                    <>
                      Signed in as <b>{account.username}</b> · {hostKind(account.kind)?.label ?? account.kind}
                    </>
                  ) : (
                    <>Not signed in · {account.source === "remote" ? "seen on a remote of this repository" : "added here"}</>
                  )}
                </span>
              </span>
              {account.connected ? (
                <>
                  {REPOSITORY_LISTING_KINDS.includes(account.kind) && (
                    <button type="button" className="button small" onClick={() => setBrowsing(account)}>
                      Repositories
                    </button>
                  )}
                  <button type="button" className="button small danger" onClick={() => signOut(account)}>
                    Sign out
                  </button>
                </>
              ) : (
                <button type="button" className="button small" onClick={() => setAdding(true)}>
                  Sign in
                </button>
              )}
            </li>
          ))}
        </ul>
      )}
      <div className="settings-actions">
        <button type="button" className="button primary" onClick={() => setAdding(true)}>
          Add an account
        </button>
      </div>
    </div>
  );
}

export interface AddAccountFormProps {
  path: string;
  onBack: () => void;
  onStored: (account: AccountDto) => void;
}

export function AddAccountForm({ path, onBack, onStored }: AddAccountFormProps) {
  const [kind, setKind] = useState(ACCOUNT_HOST_KINDS[0].id);
  const [address, setAddress] = useState(ACCOUNT_HOST_KINDS[0].host);
  const [username, setUsername] = useState("");
  const [secret, setSecret] = useState("");
  const [working, setWorking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [verified, setVerified] = useState<string | null>(null);
  const chosen = hostKind(kind);
  const blocked = working || address === "" || secret === "";

  const check = async () => {
    setWorking(true);
    setError(null);
    try {
      setVerified(await checkAccount(address, kind, username, secret));
    } catch (failure) {
      setVerified(null);
      // A check the user cancelled says nothing more.
      setError(isCancelled(failure) ? null : errorText(failure));
    } finally {
      setWorking(false);
    }
  };

  const save = async () => {
    setWorking(true);
    setError(null);
    let stored: AccountDto;
    try {
      stored = await connectAccount(path, address, kind, username, secret);
    } catch (failure) {
      setError(isCancelled(failure) ? null : errorText(failure));
      setWorking(false);
      return;
    }
    setWorking(false);
    onStored(stored);
  };

  return (
    <form
      className="add-account"
      autoComplete="off"
      onSubmit={(e) => {
        e.preventDefault();
        if (!blocked) void save();
      }}
    >
      <p className="settings-lead">
        A token rather than a password: every one of these hosts has stopped accepting passwords over https. Brisel
        stores it with <code>git credential</code> and never keeps a copy.
      </p>
      <label className="field-label">
        Host
        <select
          value={kind}
          onChange={(e) => {
            const next = e.target.value;
            setAddress(addressAfterKindChange(kind, next, address));
            setKind(next);
            setVerified(null);
            setError(null);
          }}
        >
          {ACCOUNT_HOST_KINDS.map((k) => (
            <option key={k.id} value={k.id}>
              {k.label}
            </option>
          ))}
        </select>
      </label>
      <label className="field-label">
        Address
        <input
          value={address}
          placeholder="git.example.com"
          spellCheck={false}
          onChange={(e) => {
            setAddress(e.target.value);
            setVerified(null);
          }}
        />
      </label>
      <label className="field-label">
        Username
        <input
          value={username}
          placeholder="your account name on that host"
          spellCheck={false}
          onChange={(e) => {
            setUsername(e.target.value);
            setVerified(null);
          }}
        />
      </label>
      <label className="field-label">
        {chosen?.secret ?? "Token"}
        <input
          type="password"
          value={secret}
          autoComplete="off"
          placeholder="pasted from the host"
          onChange={(e) => {
            setSecret(e.target.value);
            setVerified(null);
          }}
        />
      </label>
      {verified !== null && (
        <p className="settings-ok">
          {address} says this token belongs to <b>{verified}</b>.
        </p>
      )}
      {error !== null && <p className="settings-error">{error}</p>}
      <div className="settings-actions">
        <button type="button" className="button" onClick={onBack}>
          Back
        </button>
        <button type="button" className="button" disabled={blocked} onClick={() => void check()}>
          Check it
        </button>
        <button type="submit" className="button primary" disabled={blocked}>
          Save
        </button>
        {working && <CancelRunning only={(j) => j.command === "check_account" || j.command === "connect_account"} />}
      </div>
    </form>
  );
}
