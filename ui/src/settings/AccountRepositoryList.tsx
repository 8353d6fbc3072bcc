// The repositories a signed-in account can see, searched by name on the forge's side, each
// cloneable into a folder with the credential already stored for the host.
import { useEffect, useRef, useState } from "react";
import { accountRepositories, cloneRepository, errorText, pickPath } from "../bridge/client";
import type { AccountDto, AccountRepository } from "../bridge/records";
import { isCancelled } from "../bridge/jobs";
import { EmptyState } from "../primitives";
import { CancelRunning } from "../running";
import { cloneTarget, cloneUrlAllowed, queryDelay } from "./settingsModel";

export interface AccountRepositoryListProps {
  account: AccountDto;
  onBack: () => void;
  onCloned: (path: string) => void;
}

export function AccountRepositoryList({ account, onBack, onCloned }: AccountRepositoryListProps) {
  const { host, kind, username } = account;
  const [query, setQuery] = useState("");
  const [repositories, setRepositories] = useState<AccountRepository[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [cloning, setCloning] = useState<string | null>(null);
  const search = useRef<HTMLInputElement>(null);
  const mounted = useRef(true);

  useEffect(() => {
    search.current?.focus();
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // Only the answer for the latest query counts: a newer change cancels the pending timer and
  // drops any answer still on its way.
  useEffect(() => {
    let current = true;
    setError(null);
    const timer = setTimeout(() => {
      accountRepositories(host, kind, query).then(
        (answer) => {
          if (current) setRepositories(answer);
        },
        (failure) => {
          if (!current) return;
          setRepositories([]);
          setError(errorText(failure));
        },
      );
    }, queryDelay(query));
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [host, kind, query]);

  const clone = async (repository: AccountRepository) => {
    if (!cloneUrlAllowed(repository.cloneUrl, host)) {
      setError(`${repository.fullName} names a clone address that is not https on ${host}, so Brisel will not clone it`);
      return;
    }
    const picked = await pickPath({ directory: true, multiple: false, title: "Clone into" }).catch((failure) => {
      setError(errorText(failure));
      return null;
    });
    const folder = Array.isArray(picked) ? picked[0] : picked;
    if (!folder || !mounted.current) return;
    setCloning(repository.fullName);
    setError(null);
    let path: string;
    try {
      path = await cloneRepository(repository.cloneUrl, cloneTarget(folder, repository.fullName));
    } catch (failure) {
      if (mounted.current) {
        // A clone the user cancelled says nothing more.
        setError(isCancelled(failure) ? null : errorText(failure));
        setCloning(null);
      }
      return;
    }
    if (mounted.current) setCloning(null);
    onCloned(path);
  };

  return (
    <div className="account-repositories">
      <p className="settings-lead">
        Repositories on <b>{host}</b> that <b>{username}</b> can see. Cloning uses the credential already stored for
        this host.
      </p>
      <label className="field-label">
        Search
        <input
          ref={search}
          value={query}
          placeholder="Part of a name"
          spellCheck={false}
          onChange={(e) => setQuery(e.target.value)}
        />
      </label>
      {error !== null && <p className="settings-error">{error}</p>}
      {repositories === null ? (
        <p className="settings-lead">Reading…</p>
      ) : repositories.length === 0 ? (
        query !== "" ? (
          <EmptyState title="Nothing matched">Try part of the name rather than the whole of it.</EmptyState>
        ) : (
          <EmptyState title="No repositories">This account can see none, or the token does not cover reading them.</EmptyState>
        )
      ) : (
        <ul className="repo-list">
          {repositories.map((repository) => (
            <li key={repository.fullName} className="repo">
              <span className="repo-text">
                <span className="repo-name">
                  {repository.fullName}
                  {repository.private && <span className="repo-private">Private</span>}
                </span>
                {repository.description !== "" && <span className="repo-what">{repository.description}</span>}
              </span>
              <button
                type="button"
                className="button small"
                disabled={cloning !== null}
                onClick={() => void clone(repository)}
              >
                {cloning === repository.fullName ? "Cloning…" : "Clone"}
              </button>
            </li>
          ))}
        </ul>
      )}
      <div className="settings-actions">
        <button type="button" className="button" onClick={onBack}>
          Back
        </button>
        {cloning !== null && <CancelRunning only={(j) => j.command === "clone_repository"} />}
      </div>
    </div>
  );
}
